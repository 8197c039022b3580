/*
 * Shows how far a download has got and collects the user's wish to stop it. The cancel button, the
 * close box and Escape all end in FCancelled, which nothing here acts on: the download loop has to
 * read it while it lets input in. Each show resets that flag through showEvent(), so one dialog
 * serves one download after another. g_dlgProgress lets code without a pointer to the dialog reach
 * it.
 */
#include "records/Progress.h"

#include "records/ArchiveTexts.h"
#include "records/RecordRows.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace {
TdlgProgress *g_dlgProgress = nullptr;
constexpr int kClipSize = 48;
} // namespace

TdlgProgress::TdlgProgress(QWidget *owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                         Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("dlgProgress"));
    setWindowTitle(QStringLiteral("读取进度"));
    setModal(false);

    // A still picture where a file-copy clip would play.
    Animate = new QLabel(this);
    Animate->setObjectName(QStringLiteral("Animate"));
    Animate->setPixmap(style()->standardIcon(QStyle::SP_FileDialogContentsView).pixmap(kClipSize, kClipSize));
    Animate->setAccessibleName(QStringLiteral("读取动画"));

    PB = new QProgressBar(this);
    PB->setObjectName(QStringLiteral("PB"));
    // An empty range makes QProgressBar a busy indicator until a count is known.
    PB->setRange(0, 0);
    PB->setValue(0);
    PB->setAccessibleName(QStringLiteral("读取进度"));

    btnOk = new QPushButton(QStringLiteral("取消(&C)"), this);
    btnOk->setObjectName(QStringLiteral("btnOk"));

    msg = new QLabel(this);
    msg->setObjectName(QStringLiteral("msg"));
    msg2 = new QLabel(this);
    msg2->setObjectName(QStringLiteral("msg2"));
    // The counting line changes with every record: fixed widths keep the
    // dialog from jumping.
    msg->setMinimumWidth(msg->fontMetrics().horizontalAdvance(RecordRows::savingText(1000000, 1000000)));
    msg2->setMinimumWidth(msg2->fontMetrics().horizontalAdvance(RecordRows::firstBatchText(100000)));

    auto *top = new QHBoxLayout;
    top->addWidget(Animate);
    auto *lines = new QVBoxLayout;
    lines->addWidget(msg2);
    lines->addWidget(msg);
    top->addLayout(lines, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnOk);
    buttons->addStretch(1);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(PB);
    layout->addLayout(buttons);

    connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
    g_dlgProgress = this;
}

TdlgProgress::~TdlgProgress()
{
    // A dialog built later has taken over the pointer; destroying an older one must leave it
    // alone.
    if (g_dlgProgress == this)
        g_dlgProgress = nullptr;
}

TdlgProgress *TdlgProgress::instance() { return g_dlgProgress; }

void TdlgProgress::btnOkClick() { FCancelled = true; }

void TdlgProgress::showRecord(int32_t number, int32_t count)
{
    // A count below zero from a broken library must not make the bar invalid.
    PB->setRange(0, count > 0 ? count : 0);
    // Zero also stands in for a number past the count: record 7 of 5 gives 0, and with a count of
    // -1 every number does.
    PB->setValue(number >= 0 && number <= count ? number : 0);
    msg->setText(RecordRows::savingText(number, count));
}

void TdlgProgress::showStoring(int64_t stored, int64_t taken)
{
    // Showing comes first: it runs FormShow(), which enables the button and would undo the
    // disabling below.
    if (!isVisible())
        show();
    btnOk->setEnabled(false);
    // The counts are 64 bits wide and QProgressBar takes int: 3000000000 becomes 2147483647, a
    // negative count 0.
    const auto bar = [](int64_t n) { return static_cast<int>(std::clamp<int64_t>(n, 0, INT32_MAX)); };
    PB->setRange(0, bar(taken));
    PB->setValue(bar(std::min(stored, taken)));
    msg->setText(ArchiveTexts::storingText(stored, taken));
}

void TdlgProgress::FormShow()
{
    btnOk->setEnabled(true);
    FCancelled = false;
    FCanClose = true;
}

void TdlgProgress::showEvent(QShowEvent *event)
{
    FormShow();
    // Centred over the owner form.
    if (QWidget *owner = parentWidget()) {
        // The size must be final before rect().center() is used, or the dialog would be centred by
        // its old size.
        adjustSize();
        move(owner->geometry().center() - rect().center());
    }
    QDialog::showEvent(event);
}

void TdlgProgress::closeEvent(QCloseEvent *event)
{
    // FormCloseQuery: every request to close also asks the download to stop.
    FCancelled = true;
    if (FCanClose)
        event->accept();
    else
        event->ignore();
}

void TdlgProgress::reject()
{
    // Escape comes here without passing closeEvent(), so the flag is set again.
    FCancelled = true;
    if (FCanClose)
        QDialog::reject();
}

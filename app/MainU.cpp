#include "app/MainU.h"

#include "app/DeviceEntries.h"
#include "app/DeviceListAccessible.h"
#include "app/DeviceListFile.h"
#include "archive/RecordArchive.h"
#include "device/ResultCode.h"
#include "platform/AppDir.h"
#include "platform/AppError.h"
#include "platform/Dialogs.h"
#include "platform/Fonts.h"
#include "platform/IniFile.h"
#include "search/LibraryTurn.h"

#include "ui_MainU.h"

#include <QAccessible>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QListWidgetItem>

#include <algorithm>
#include <exception>
#include <utility>

namespace {

TfrmMain *g_mainWindow = nullptr;

constexpr int kFontPixels = 12;
constexpr int kPanelWidth = 210;
// The status line grows to this many lines for a long message.
constexpr int kStatusLines = 4;

// Up and Down in the device number field step it as the stepper's buttons
// do: those buttons take no focus, so the keys are the keyboard's way.
class StepKeys : public QObject {
public:
    StepKeys(QObject *parent, std::function<void(int)> step) : QObject(parent), m_step(std::move(step)) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            if (key == Qt::Key_Up || key == Qt::Key_Down) {
                m_step(key == Qt::Key_Up ? +1 : -1);
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void(int)> m_step;
};

} // namespace

TfrmMain::TfrmMain(QWidget *parent) : TfrmMain(defaultConfigPath(), parent) {}

TfrmMain::TfrmMain(const QString &configPath, QWidget *parent)
    : QMainWindow(parent), ui(std::make_unique<Ui::TfrmMain>())
{
    ui->setupUi(this);
    const QFont song = Fonts::songFont(kFontPixels);
    ui->PageControl1->setFont(song);
    ui->Panel1->setFont(song);
    // The pages take the room the user gives; the device panel keeps its width
    // when the window is resized.
    ui->Splitter1->setStretchFactor(0, 1);
    ui->Splitter1->setStretchFactor(1, 0);
    // Wide enough for all twelve tabs side by side at the default size.
    ui->Splitter1->setSizes({width() - kPanelWidth, kPanelWidth});
    setupStatusLine();
    DeviceListAccessible::install(ui->devchlist);

    connectHandlers();
    setupPages();
    panelLastInTabOrder();
    g_mainWindow = this;
    FormCreate(configPath);
}

TfrmMain::~TfrmMain()
{
    // A scan still running uses its dialog, a child of this window.
    stopSearch();
    if (g_mainWindow == this)
        g_mainWindow = nullptr;
}

QString TfrmMain::defaultConfigPath() { return AppDir::configDir() + QStringLiteral("/Config.ini"); }

TfrmMain *TfrmMain::instance()
{
    return g_mainWindow;
}

void TfrmMain::FormCreate(const QString &configPath)
{
    FIni = std::make_unique<IniFile>(configPath);
    ui->PageControl1->setCurrentIndex(0);
    // A file that cannot be read must not keep the window from opening.
    runLocal([this] { LoadDeviceList(); });
}

void TfrmMain::connectHandlers()
{
    connect(ui->Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(ui->Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    connect(ui->Button17, &QPushButton::clicked, this, [this] { Button17Click(); });
    connect(ui->CheckBox1, &QCheckBox::toggled, this, [this] { CheckBox1Click(); });
    connect(ui->SpinButton2Up, &QToolButton::clicked, this, [this] { SpinButton2UpClick(); });
    connect(ui->SpinButton2Down, &QToolButton::clicked, this, [this] { SpinButton2DownClick(); });
    ui->Edit3->installEventFilter(new StepKeys(ui->Edit3, [this](int step) {
        step > 0 ? SpinButton2UpClick() : SpinButton2DownClick();
    }));
    connect(ui->PageControl1, &QTabWidget::currentChanged, this,
            [this](int index) { PageControl1Change(index); });
}

// --- Frame ------------------------------------------------------------------

QTabWidget *TfrmMain::pageControl() const { return ui->PageControl1; }

QWidget *TfrmMain::tabSheet(int index) const
{
    return (index >= 0 && index < kPageCount) ? ui->PageControl1->widget(index) : nullptr;
}

QWidget *TfrmMain::deviceCommandArea() const { return ui->TabSheet0Commands; }
QListWidget *TfrmMain::deviceList() const { return ui->devchlist; }
QPushButton *TfrmMain::searchButton() const { return ui->Button20; }
QLabel *TfrmMain::statusLine() const { return ui->st_msg; }

void TfrmMain::panelLastInTabOrder()
{
    // The pages are built after the frame, so their controls would follow the
    // device panel; on every page the keyboard walks the page first, then
    // "全选" and the list.
    // A page may already have moved the panel's pair within the chain, so the
    // pair goes after the last widget in the chain that takes Tab and is not
    // part of it (Qt does not move a widget after one that takes no focus).
    const auto inPair = [this](QWidget *widget) {
        return widget == ui->CheckBox1 || widget == ui->devchlist || ui->devchlist->isAncestorOf(widget);
    };
    QWidget *last = previousInFocusChain();
    while (last && last != this && (inPair(last) || !(last->focusPolicy() & Qt::TabFocus)))
        last = last->previousInFocusChain();
    if (last && last != this) {
        QWidget::setTabOrder(last, ui->CheckBox1);
        QWidget::setTabOrder(ui->CheckBox1, ui->devchlist);
    }
}

void TfrmMain::setupStatusLine()
{
    // A long message wraps inside the panel's width, up to a few lines, so
    // that it neither widens the panel nor is cut after a few characters; the
    // tool tip and the accessibility interface always carry the whole text.
    QLabel *status = ui->st_msg;
    status->setWordWrap(true);
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    status->setSizePolicy(policy);
    const int frame = 2 * status->frameWidth() + status->margin() + 4;
    status->setMinimumHeight(status->fontMetrics().lineSpacing() + frame);
    status->setMaximumHeight(kStatusLines * status->fontMetrics().lineSpacing() + frame);
}

void TfrmMain::showStatus(const QString &text)
{
    // The label's accessible name is its text (no fixed name is set; "状态" is
    // its description); the change is announced so that a screen reader
    // speaks each message.
    ui->st_msg->setText(text);
    ui->st_msg->setToolTip(text);
    QAccessibleEvent changed(ui->st_msg, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&changed);
}

void TfrmMain::ShowResultCode(int32_t code)
{
    showStatus(resultCodeText(code));
}

void ShowResultCode(int32_t code)
{
    if (TfrmMain *main = TfrmMain::instance())
        main->ShowResultCode(code);
}

bool TfrmMain::holdBack()
{
    // A read-all or the real-time loop lets input in while it holds FClock
    // open; a command now would replace FClock or use its handle under it.
    if (!deviceHeld())
        return false;
    Dialogs::information(this, m_deviceHeldBy);
    return true;
}

void TfrmMain::runGuarded(const std::function<void()> &command)
{
    if (holdBack())
        return;
    runLocal([&command] {
        // The library's settings stay as this command sets them: no search
        // probe runs beside it.
        const LibraryTurn::Command libraryTurn;
        command();
    });
}

void TfrmMain::runLocal(const std::function<void()> &command)
{
    try {
        command();
    } catch (const AppError &error) {
        Dialogs::error(this, error.message());
    } catch (const std::exception &error) {
        Dialogs::error(this, QString::fromLocal8Bit(error.what()));
    }
}

void TfrmMain::closeEvent(QCloseEvent *event)
{
    // A read-all or the real-time loop ends first and releases the device;
    // the window closes when it has.
    if (!endDeviceHoldForClose()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

// --- Device list ------------------------------------------------------------

namespace {

QListWidgetItem *newEntryItem(const QString &text, bool ticked)
{
    auto *item = new QListWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
    return item;
}

// The first row for which before(the row's text) is false; before must hold
// for a leading run of the rows, as it does for the sorted list.
template <class Before>
int partitionRow(const QListWidget *list, Before before)
{
    int first = 0;
    int count = list->count();
    while (count > 0) {
        const int half = count / 2;
        if (before(list->item(first + half)->text())) {
            first += half + 1;
            count -= half + 1;
        } else {
            count = half;
        }
    }
    return first;
}

} // namespace

int TfrmMain::insertEntry(const QString &text, bool ticked)
{
    // After every entry that does not sort after it: equal entries keep the
    // order they came in.
    const int row = partitionRow(ui->devchlist,
                                 [&](const QString &listed) { return !DeviceEntries::entryLess(text, listed); });
    ui->devchlist->insertItem(row, newEntryItem(text, ticked));
    return row;
}

bool TfrmMain::containsEntry(const QString &text) const
{
    // Entries that differ only in letter case stand next to each other.
    const int row = partitionRow(ui->devchlist, [&](const QString &listed) {
        return QString::compare(listed, text, Qt::CaseInsensitive) < 0;
    });
    return row < ui->devchlist->count() && DeviceEntries::sameEntry(ui->devchlist->item(row)->text(), text);
}

QStringList TfrmMain::tickedEntries() const
{
    QStringList entries;
    for (int row = 0; row < ui->devchlist->count(); ++row) {
        const QListWidgetItem *item = ui->devchlist->item(row);
        if (item->checkState() == Qt::Checked)
            entries.append(item->text());
    }
    return entries;
}

QString TfrmMain::highlightedEntry() const
{
    const QList<QListWidgetItem *> selected = ui->devchlist->selectedItems();
    return selected.isEmpty() ? QString() : selected.first()->text();
}

int TfrmMain::addFoundEntries(const QStringList &entries)
{
    int added = 0;
    for (const QString &entry : entries) {
        if (!containsEntry(entry)) {
            insertEntry(entry, false);
            ++added;
        }
    }
    if (added > 0)
        showChangedCount();
    return added;
}

void TfrmMain::showChangedCount()
{
    ui->Label4->setText(DeviceEntries::changedCountCaption(ui->devchlist->count()));
}

void TfrmMain::LoadDeviceList()
{
    QList<DeviceListEntry> entries = DeviceListFile::read(*FIni);
    // Sorted once, then appended: placing each entry by itself would cost a
    // search and a shift of the list per entry.
    std::stable_sort(entries.begin(), entries.end(), [](const DeviceListEntry &a, const DeviceListEntry &b) {
        return DeviceEntries::entryLess(a.text, b.text);
    });
    QListWidget *list = ui->devchlist;
    list->setUpdatesEnabled(false);
    list->clear();
    for (const DeviceListEntry &entry : entries)
        list->addItem(newEntryItem(entry.text, entry.ticked));
    list->setUpdatesEnabled(true);
    ui->Label4->setText(DeviceEntries::loadedCountCaption(list->count()));
    // A file that is there but cannot be read leaves the list empty and is
    // never written over; the user must know why the list is empty.
    if (const std::optional<QString> problem = FIni->readProblem())
        throw AppError(*problem);
}

void TfrmMain::SaveDeviceList()
{
    QList<DeviceListEntry> entries;
    for (int row = 0; row < ui->devchlist->count(); ++row) {
        const QListWidgetItem *item = ui->devchlist->item(row);
        entries.append({item->text(), item->checkState() == Qt::Checked});
    }
    DeviceListFile::write(*FIni, entries);
}

// --- Handlers ---------------------------------------------------------------
// Adding, deleting and clearing entries and stepping the number field touch no
// device: they work while a read-all or the real-time loop holds FClock.

void TfrmMain::Button1Click()
{
    runLocal([this] {
        const QString entry = DeviceEntries::serialEntry(ui->Edit3->text(), ui->SpinEdit6->value(),
                                                         ui->ComboBox2->currentText());
        const bool duplicate = containsEntry(entry);
        if (!duplicate)
            insertEntry(entry, false);
        // Before the save: when the file refuses the write, the list keeps the
        // new entry and the count must still describe the list.
        showChangedCount();
        if (duplicate)
            Dialogs::information(this, QStringLiteral("设备已经存在，请重新增加其它机号"));
        else
            SaveDeviceList();
    });
}

void TfrmMain::Button2Click()
{
    runLocal([this] {
        const QList<QListWidgetItem *> selected = ui->devchlist->selectedItems();
        if (selected.isEmpty())
            return;
        delete selected.first();
        // Nothing stays highlighted, so a second press removes nothing unseen.
        ui->devchlist->clearSelection();
        ui->devchlist->setCurrentItem(nullptr);
        showChangedCount();
        SaveDeviceList();
    });
}

void TfrmMain::Button17Click()
{
    runLocal([this] {
        ui->devchlist->clear();
        showChangedCount();
        SaveDeviceList();
    });
}

void TfrmMain::CheckBox1Click()
{
    const Qt::CheckState state = ui->CheckBox1->isChecked() ? Qt::Checked : Qt::Unchecked;
    for (int row = 0; row < ui->devchlist->count(); ++row)
        ui->devchlist->item(row)->setCheckState(state);
}

void TfrmMain::stepDeviceNumber(int step)
{
    ui->Edit3->setFocus();
    runLocal([this, step] { ui->Edit3->setText(DeviceEntries::stepDeviceNumber(ui->Edit3->text(), step)); });
}

void TfrmMain::SpinButton2UpClick()
{
    stepDeviceNumber(+1);
}

void TfrmMain::SpinButton2DownClick()
{
    stepDeviceNumber(-1);
}

void TfrmMain::PageControl1Change(int /*index*/)
{
    // Showing the page is all a page change does.
}

#include "app/MainU.h"

#include "app/DeviceEntries.h"
#include "app/DeviceListFile.h"
#include "device/ResultCode.h"
#include "platform/AppDir.h"
#include "platform/AppError.h"
#include "platform/Dialogs.h"
#include "platform/Fonts.h"
#include "platform/IniFile.h"
#include "search/LibraryTurn.h"

#include "ui_MainU.h"

#include <QListWidgetItem>

#include <exception>

namespace {

TfrmMain *g_mainWindow = nullptr;

constexpr int kFontPixels = 12;
constexpr int kPanelWidth = 210;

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
    // A long message must not widen the panel nor push the list up.
    ui->st_msg->setFixedHeight(ui->st_msg->fontMetrics().height() + 8);

    connectHandlers();
    setupPages();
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

QString TfrmMain::defaultConfigPath()
{
    return AppDir::programDir() + QStringLiteral("/Config.ini");
}

TfrmMain *TfrmMain::instance()
{
    return g_mainWindow;
}

void TfrmMain::FormCreate(const QString &configPath)
{
    FIni = std::make_unique<IniFile>(configPath);
    ui->PageControl1->setCurrentIndex(0);
    // A file that cannot be read must not keep the window from opening.
    runGuarded([this] { LoadDeviceList(); });
}

void TfrmMain::connectHandlers()
{
    connect(ui->Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(ui->Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    connect(ui->Button17, &QPushButton::clicked, this, [this] { Button17Click(); });
    connect(ui->CheckBox1, &QCheckBox::toggled, this, [this] { CheckBox1Click(); });
    connect(ui->SpinButton2Up, &QToolButton::clicked, this, [this] { SpinButton2UpClick(); });
    connect(ui->SpinButton2Down, &QToolButton::clicked, this, [this] { SpinButton2DownClick(); });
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

void TfrmMain::showStatus(const QString &text)
{
    ui->st_msg->setText(text);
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

void TfrmMain::runGuarded(const std::function<void()> &command)
{
    try {
        // The library's settings stay as this command sets them: no search
        // probe runs beside it.
        const LibraryTurn::Command libraryTurn;
        command();
    } catch (const AppError &error) {
        Dialogs::error(this, error.message());
    } catch (const std::exception &error) {
        Dialogs::error(this, QString::fromLocal8Bit(error.what()));
    }
}

// --- Device list ------------------------------------------------------------

int TfrmMain::insertEntry(const QString &text, bool ticked)
{
    QListWidget *list = ui->devchlist;
    int row = 0;
    while (row < list->count() && !DeviceEntries::entryLess(text, list->item(row)->text()))
        ++row;
    auto *item = new QListWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
    list->insertItem(row, item);
    return row;
}

bool TfrmMain::containsEntry(const QString &text) const
{
    for (int row = 0; row < ui->devchlist->count(); ++row) {
        if (DeviceEntries::sameEntry(ui->devchlist->item(row)->text(), text))
            return true;
    }
    return false;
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
    ui->devchlist->clear();
    for (const DeviceListEntry &entry : DeviceListFile::read(*FIni))
        insertEntry(entry.text, entry.ticked);
    ui->Label4->setText(DeviceEntries::loadedCountCaption(ui->devchlist->count()));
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

void TfrmMain::Button1Click()
{
    runGuarded([this] {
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
    runGuarded([this] {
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
    runGuarded([this] {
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
    runGuarded([this, step] { ui->Edit3->setText(DeviceEntries::stepDeviceNumber(ui->Edit3->text(), step)); });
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

// TfrmMain: the main window. It owns the frame every page hangs in (the twelve
// tab pages, the device panel with the device list and the status line), the
// device list with its file Config.ini, and the current device FClock.
#pragma once

#include "config/ModeLayout.h"
#include "device/ClockInfo.h"

#include <QMainWindow>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

class CardPageForm;
class DevicePageForm;
class IniFile;
class ModePage;
class QEventLoop;
class RealReadForm;
class RecordIntake;
class RecordListModel;
class RecordPageForm;
class TdlgProgress;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabWidget;
class SegmentPageForm;

namespace Ui {
class TfrmMain;
}
namespace Archive {
class RecordArchive;
}

class TfrmMain : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int kPageCount = 12;

    // Config.ini beside the program file.
    explicit TfrmMain(QWidget *parent = nullptr);
    // Config.ini at configPath (tests and tools point it elsewhere).
    explicit TfrmMain(const QString &configPath, QWidget *parent = nullptr);
    ~TfrmMain() override;

    static QString defaultConfigPath();
    // The live main window, or null before it is created and after it is gone.
    static TfrmMain *instance();

    // --- The frame the pages use -------------------------------------------
    QTabWidget *pageControl() const;
    // TabSheet0 ... TabSheet11; a page fills its sheet (see MainPages.cpp).
    QWidget *tabSheet(int index) const;
    // The room on page 0 to the right of the group "设备设置", for the device
    // page's own groups.
    QWidget *deviceCommandArea() const;
    QListWidget *deviceList() const;
    QPushButton *searchButton() const;
    QLabel *statusLine() const;

    // Replaces the status line's text; nothing else clears it.
    void showStatus(const QString &text);
    void ShowResultCode(int32_t code);

    // Entries of the device list: the ticked ones in list order, and the
    // highlighted one (empty when nothing is highlighted).
    QStringList tickedEntries() const;
    QString highlightedEntry() const;
    // Adds the entries that are not listed yet (letter case ignored), unticked,
    // at their sorted places, without saving; returns how many were added.
    // The search hands its finds over here.
    int addFoundEntries(const QStringList &entries);

    // Runs one user command that opens the device, replaces the current device
    // or calls the library; an AppError (or any other exception) ends it and
    // is shown in the application's standard error box. While a read-all or
    // the real-time loop holds FClock it is held back with a message.
    void runGuarded(const std::function<void()> &command);
    // Runs a handler that touches no device (a choice that changes what a page
    // shows, the device list and its file): never held back, errors shown as
    // runGuarded shows them.
    void runLocal(const std::function<void()> &command);

    // --- Device list and Config.ini ----------------------------------------
    void LoadDeviceList();
    // Rewrites the section "Clock" from the list; throws AppError when the
    // file cannot be written.
    void SaveDeviceList();

    // --- Handlers of the group "设备设置" and the device panel ---------------
    void Button1Click();
    void Button2Click();
    void Button17Click();
    void CheckBox1Click();
    void SpinButton2UpClick();
    void SpinButton2DownClick();
    void PageControl1Change(int index);

    // --- Page "设备管理": snapshot and commands (device/DevicePage.cpp) -------
    void devchlistClick();
    void Button27Click();
    void btnChgDevNoClick();
    void Button29Click();
    void Button4Click();
    void Button13Click();

    // --- The four mode pages (config/ModePages.cpp) --------------------------
    void ShowWorkMode(uint32_t mode);
    void ShowExtraMode(uint32_t mode);
    void ShowSystemMode(uint32_t mode);
    void ShowRingMode(uint32_t mode);
    void btn_SetModeClick();
    void btn_SetExtraModeClick();
    void btn_SetSystemModeClick();
    void btn_SetRingModeClick();

    // --- Search dialog (search/) --------------------------------------------
    void Button20Click();

    // --- Pages "机具状态", "控制电锁", "机具参数" (config/) ---------------------
    // config/StatePage.cpp: read the live state; show the numbered item each
    // selector picks (also called after every successful read).
    void Button7Click();
    void SpinEdit4Change();
    void SpinEdit9Change();
    void SpinEdit10Change();
    void SpinEdit11Change();
    // config/LockPage.cpp: drive the lock Edit11 names as RadioGroup5 says.
    void Button8Click();
    // config/ParamPage.cpp: read and write the parameter items; the test
    // button Button18 of the work mode page.
    void Button19Click();
    void Button21Click();
    void Button18Click();

    // --- Pages "授权卡登记", "时间段与权限" (rights/) --------------------------
    void rg_rightcardClick();
    void rg_queryClick();
    void Button24Click();
    // Button25, Button26 and Button28: the range type number is the sender's tag.
    void Button25Click(QPushButton *sender);
    void Button22Click();
    void Button3Click();
    void RadioGroup1Click();
    void Button9Click();
    void Button10Click();
    void Button11Click();
    void Button12Click();

    // --- Pages "记录读取", "实时读记录" (records/) ----------------------------
    void Button14Click();
    void Button15Click();
    void Button16Click();
    void btnExportClick();
    // Fills the record list from the archive: the time range, device number
    // and card that the query row names.
    void btnQueryClick();
    // Puts the selected rows of the record list on the clipboard, tab-separated.
    void copyRecordRows();
    void Button5Click();
    void Button6Click();
    void Button23Click();
    // Handed to ReadAllRecord; the library calls them from inside it.
    static int32_t RecordCallback(void *Info, HxClockRecord *Rec);
    static void FirstBatchCallback(intptr_t First, intptr_t Milliseconds);
    void AddRecordRow(const TClockInfo &Info, const HxClockRecord &Rec);
    RecordListModel *recordList() const { return recordModel; }
    // True while a read-all or the real-time loop holds FClock open; every
    // command through runGuarded is then held back with a message.
    bool deviceHeld() const { return !m_deviceHeldBy.isEmpty(); }
    // While the device is held: says why a command waits and returns true.
    bool holdBack();

    bool FRealReading = false;
    int32_t FRealReadCmd = 0;

    // The current device: the record the device commands open and close.
    TClockInfo FClock;

private:
    void FormCreate(const QString &configPath);
    void connectHandlers();
    void setupStatusLine();
    void panelLastInTabOrder();
    // Pages of the other subsystems fill their sheets here (MainPages.cpp).
    void setupPages();
    // Inserts at the sorted place; returns the row.
    int insertEntry(const QString &text, bool ticked);
    bool containsEntry(const QString &text) const;
    void showChangedCount();
    void stepDeviceNumber(int step);

    void setupDevicePage();
    void sendCardToTicked(QLineEdit *field, HxBool (*send)(HxHandle, const char *),
                          const QString &okText, const QString &failedText);
    void setupModePages();
    ModePage *modePage(ModeByte byte) const;
    // Writes the page's byte with the three others as this open read them.
    void setModeByte(ModeByte byte);

    // search/
    void setupSearch();
    // Ends every running scan and waits for its probe in progress.
    void stopSearch();

    // config/ (state, lock, parameters)
    void setupStatePage();
    void setupLockPage();
    void setupParamPage();
    // The change step of one numbered group: shows the item its selector
    // picks from the held part.
    void showLiveItem(std::size_t part);
    class StatePageForm *statePage = nullptr;
    class LockPageForm *lockPage = nullptr;
    class ParamPageForm *paramPage = nullptr;
    // The six parts of the last successful live-state read; empty until then.
    std::string FDoorStates, FLockStates, FReaderStates, FInputStates, FMemoryStates, FSystemStates;

    // rights/
    void setupCardPage();
    void setupSegmentPage();
    CardPageForm *cardPage = nullptr;
    SegmentPageForm *segmentPage = nullptr;

    // records/
    void setupRecordPages();
    TdlgProgress *progressDialog();
    // The progress dialog of a download, shown from its start; one frame of
    // it (input, painting, new rows shown) at most once per frame time, or
    // now when forced.
    void showDownloadProgress();
    void downloadFrame(const HxClockRecord &rec, bool force);
    // The record archive (Config.ini [Archive] Location, else CLOCKTOOL_DB,
    // else the default file), opened on first use by the window's thread;
    // null and *error set when it cannot be opened.
    Archive::RecordArchive *recordArchive(QString *error);
    // FClock's records on their way into the archive (or why they cannot be):
    // stored on a thread of their own while the list takes them.
    RecordIntake startIntake();
    // Waits for the store to commit every record taken, with its progress in
    // the progress dialog and input let in; true when all are stored.
    bool storeTaken(RecordIntake &intake);
    void readAllRecords();
    void batchReadRecords();
    int32_t recordArrived(const TClockInfo &info, HxClockRecord &rec);
    // Lists a record the read-all took and hands it to the archive.
    void takeRecord(const TClockInfo &info, const HxClockRecord &rec);
    // Ends a read-all or the loop when the window is to close; true when
    // nothing holds the device and the window may close now.
    bool endDeviceHoldForClose();
    void closeWhenReleased();
    RecordPageForm *recordPage = nullptr;
    RealReadForm *realReadPage = nullptr;
    RecordListModel *recordModel = nullptr;
    QString m_deviceHeldBy;
    bool m_closeRequested = false;
    bool m_stopAtNextRecord = false;
    QEventLoop *m_realReadPause = nullptr;
    std::unique_ptr<Archive::RecordArchive> m_archive;
    RecordIntake *m_intake = nullptr; // the read-all's, while it runs

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    std::unique_ptr<Ui::TfrmMain> ui;
    DevicePageForm *devicePage = nullptr;
    std::array<ModePage *, 4> modePages{};
    std::unique_ptr<IniFile> FIni;
};

// Shows the text of a device library result code in the main window's status
// line; does nothing when there is no main window.
void ShowResultCode(int32_t code);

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

class DevicePageForm;
class IniFile;
class ModePage;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabWidget;

namespace Ui {
class TfrmMain;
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

    // Runs one user command; an AppError (or any other exception) ends it and
    // is shown in the application's standard error box.
    void runGuarded(const std::function<void()> &command);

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

    // --- Pages "授权卡登记", "时间段与权限" (rights/) --------------------------

    // --- Pages "记录读取", "实时读记录" (records/) ----------------------------

    // The current device: the record the device commands open and close.
    TClockInfo FClock;

private:
    void FormCreate(const QString &configPath);
    void connectHandlers();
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

    // rights/

    // records/

    std::unique_ptr<Ui::TfrmMain> ui;
    DevicePageForm *devicePage = nullptr;
    std::array<ModePage *, 4> modePages{};
    std::unique_ptr<IniFile> FIni;
};

// Shows the text of a device library result code in the main window's status
// line; does nothing when there is no main window.
void ShowResultCode(int32_t code);

// The search dialog "搜索设备" (form dlgSearchPort): scans serial ports or
// TCP/IP addresses for devices that answer to a range of device numbers, in a
// worker thread, and offers to add what it found to the main window's list.
#pragma once

#include "search/SearchWorkers.h"

#include <QDialog>
#include <QHash>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QWidget;
class TfrmMain;
// One scan's standing: superseded by the next Start (SearchPort.cpp).
struct ScanTicket;

class TdlgSearchPort : public QDialog {
    Q_OBJECT
public:
    // A fresh dialog with every default, owned by main; it becomes
    // CurrentSearchDialog.
    explicit TdlgSearchPort(TfrmMain &main);
    // Stops this dialog's workers and waits for the probe each is in.
    ~TdlgSearchPort() override;

    // The dialog is no longer needed: it is deleted (later, from the message
    // loop) as soon as none of its workers runs; a running one reports first.
    void releaseWhenIdle();
    // True while a worker started here has not ended.
    bool hasRunningWorker() const { return !m_workers.empty(); }

    // The controls as the workers read them; called on the user-interface
    // thread.
    ScanSettings settings() const;

    void FormCreate();
    void edDelayExit();
    void btnOKClick();
    void btnCancelClick();
    void Button1Click();
    // The end of a complete scan: report, offer, adding, back to idle.
    void FinishScan(int total, const QStringList &found);

    // Test seam: how a worker thread is created. A factory that throws
    // std::system_error stands for a thread that cannot be created.
    using ThreadFactory = std::function<std::thread(std::function<void()>)>;
    static ThreadFactory setThreadFactory(ThreadFactory factory);

    QTabWidget *PageControl1;
    QWidget *TabSheet1;
    QWidget *TabSheet2;
    QLabel *Label1;
    QComboBox *cbPort;
    QLabel *Label2;
    QComboBox *cbRate;
    QCheckBox *cbTestAllPort;
    QLabel *Label8;
    QLineEdit *edt_ipaddr;
    QLabel *Label9;
    QLineEdit *edt_ipport;
    QCheckBox *chb_allip;
    QCheckBox *chb_fastscan; // "快速搜索": hosts side by side
    QLabel *Label3;
    QLineEdit *edStartClockID;
    QLabel *Label4;
    QLineEdit *edEndClockID;
    QLabel *Label5;
    QComboBox *edDelay;
    QLabel *Label6;
    QCheckBox *cbCmdVerify;
    QLabel *Label7;
    QFrame *Shape1;
    QLabel *Panel1;
    QPushButton *btnOK;
    QPushButton *btnCancel;
    QPushButton *Button1;

    struct Worker;
    class Inbox;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildForm();
    void showRunning(bool running);
    void startWorker(std::shared_ptr<ScanTicket> ticket, void (*routine)(ScanHost &),
                     const QString &failureText);
    void workerEnded(const Worker *worker);
    void deleteWhenReleasedAndIdle();

    TfrmMain &m_main;
    Inbox *m_inbox;
    std::vector<std::unique_ptr<Worker>> m_workers;
    bool m_releaseWhenIdle = false;
    bool m_finishing = false;
    // Text of each device number box when it took the focus unchanged (Esc
    // brings it back).
    QHash<const QLineEdit *, QString> m_textOnEntry;
};

// The dialog last created by the main window; null when there is none. Read
// and written on the user-interface thread only.
extern TdlgSearchPort *CurrentSearchDialog;

// Ends every scan at program end and waits for the probes in progress: called
// by the main window before anything a worker uses goes away.
void stopAllSearches(TfrmMain &main);

// A main window over a temporary Config.ini, with the device library faked,
// message boxes answered and beeps recorded: what every page test starts from;
// and the two commands that hold the current device while input comes in.
#pragma once

#include "app/MainU.h"
#include "device/CommonU.h"
#include "platform/Beep.h"
#include "platform/testing/DialogRecorder.h"
#include "tests/pages/WindowControls.h"
#include "tests/support/FakeHalvex.h"

#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class PageFixture {
public:
    // entries: "key=value" lines of the section "Clock".
    explicit PageFixture(const QStringList &entries)
    {
        QFile f(m_dir.filePath("Config.ini"));
        if (!f.open(QIODevice::WriteOnly))
            qFatal("cannot write Config.ini");
        f.write("[Clock]\n");
        for (const QString &e : entries)
            f.write((e + "\n").toUtf8());
        f.close();
        m_previousBeeper = Sound::setBeeper([this](int hz, int ms) { beeps.emplace_back(hz, ms); });
        window = std::make_unique<TfrmMain>(m_dir.filePath("Config.ini"));
    }
    ~PageFixture()
    {
        window.reset();
        Sound::setBeeper(m_previousBeeper);
    }

    template <class T>
    T *control(const char *name) const
    {
        return windowControl<T>(*window, name);
    }
    void highlight(const QString &entry) const { highlightEntry(*window, entry); }
    QString status() const { return window->statusLine()->text(); }
    QString configPath() const { return m_dir.filePath("Config.ini"); }

    FakeHalvex fake;
    DialogRecorder dialogs;
    std::vector<std::pair<int, int>> beeps;
    std::unique_ptr<TfrmMain> window;

private:
    QTemporaryDir m_dir;
    Sound::Beeper m_previousBeeper;
};

// The calls OpenClock makes for a TCP entry that answers.
inline std::vector<std::string> openedTcp(const std::string &handle, const std::string &ip,
                                          const std::string &port, const std::string &id)
{
    return {"SelectCommStyle(1)",
            "OpenClientSocket(" + ip + "," + port + ")",
            "SetCmdVerify(1)",
            "CallClock(" + handle + "," + id + ")",
            "GetClockModel(" + handle + ",ptr,ptr,ptr)",
            "ReadClockModeEx(" + handle + ",ptr,ptr,ptr,ptr)",
            "ReadClientCode(" + handle + ",ptr)"};
}

// The whole trace of one command on the current device 01 at
// 127.0.0.1:8000: its open, the calls given, its close.
inline std::vector<std::string> commandOnDevice(const std::vector<std::string> &calls)
{
    std::vector<std::string> all = openedTcp("100", "127.0.0.1", "8000", "1");
    all.insert(all.end(), calls.begin(), calls.end());
    all.push_back("CloseClientSocket(100)");
    return all;
}

// Makes device 01 at 127.0.0.1:8000 the current device, as a click on its
// entry would, and forgets the calls so far.
inline void makeCurrent(PageFixture &f)
{
    ParseClockAddress("01,127.0.0.1,8000", f.window->FClock);
    f.fake.clear();
}

// The two commands that hold the current device open while input comes in.
enum class DeviceHold { ReadAll, RealTimeLoop };

// The rows of a test that is run once during each hold (its _data function).
inline void addDeviceHoldRows()
{
    QTest::addColumn<DeviceHold>("hold");
    QTest::newRow("during a read-all") << DeviceHold::ReadAll;
    QTest::newRow("during the real-time loop") << DeviceHold::RealTimeLoop;
}

// Runs act while a read-all download (two records) or the real-time loop (one
// idle pass, then "停止") holds the current device, as a user acting meanwhile
// would; returns once the download or the loop has ended, with the fake
// reset (handles start at 100 again).
inline void whileDeviceHeld(PageFixture &f, DeviceHold hold, const std::function<void()> &act)
{
    const auto held = [&f, act] {
        QVERIFY(f.window->deviceHeld());
        act();
    };
    if (hold == DeviceHold::RealTimeLoop) {
        f.fake.setText("RealReadRecordEx", "0");
        f.fake.onCall("RealReadRecordEx", [&f, held](int n) {
            if (n == 1)
                QTimer::singleShot(0, held);
            if (n == 2)
                QTimer::singleShot(0, f.control<QPushButton>("Button6"), &QPushButton::click);
        });
        f.control<QPushButton>("Button5")->click();
    } else {
        f.fake.setRecords(std::vector<HxClockRecord>(2));
        QTimer::singleShot(0, held);
        f.control<QPushButton>("Button14")->click();
    }
    QVERIFY(!f.window->deviceHeld());
    f.fake.reset();
}

// True when a box said that a command waits for the download or the loop.
inline bool toldToWait(const PageFixture &f)
{
    return std::any_of(f.dialogs.boxes.begin(), f.dialogs.boxes.end(),
                       [](const Dialogs::Box &b) { return b.text.startsWith(QStringLiteral("正在")); });
}

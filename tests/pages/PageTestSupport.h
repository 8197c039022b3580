// A main window over a temporary Config.ini, with the device library faked,
// message boxes answered and beeps recorded: what every page test starts from.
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
#include <QTemporaryDir>
#include <QTest>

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

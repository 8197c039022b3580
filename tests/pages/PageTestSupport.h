// A main window over a temporary Config.ini, with the device library faked,
// message boxes answered and beeps recorded: what every page test starts from.
#pragma once

#include "app/MainU.h"
#include "platform/Beep.h"
#include "platform/testing/DialogRecorder.h"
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
        T *c = window->findChild<T *>(QString::fromLatin1(name));
        if (!c)
            qFatal("no control %s", name);
        return c;
    }
    void highlight(const QString &entry) const
    {
        const auto found = window->deviceList()->findItems(entry, Qt::MatchExactly);
        if (found.isEmpty())
            qFatal("no entry %s", qPrintable(entry));
        window->deviceList()->setCurrentItem(found.first());
    }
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

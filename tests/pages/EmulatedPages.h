// The main window over the real device library and the emulator on loopback,
// with message boxes answered and the beep silenced: what every end-to-end
// page test starts from.
#pragma once

#include "app/MainU.h"
#include "device/Halvex.h"
#include "platform/AppDir.h"
#include "platform/Beep.h"
#include "platform/testing/DialogRecorder.h"
#include "sim/Simulator.h"
#include "tests/pages/WindowControls.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <string>

class EmulatedPages {
public:
    // Once per test program: the library beside the test program, as the
    // program finds it; COM names mapped into a scratch folder; no beep.
    void initTestCase()
    {
        if (!m_dir.isValid())
            qFatal("no scratch folder");
        const std::string missing = Halvex::load(AppDir::programDir().toStdString());
        if (!missing.empty())
            qFatal("%s", missing.c_str());
        qputenv("HALVEX_COM_DIR", m_dir.filePath("com").toUtf8());
        QDir().mkpath(m_dir.filePath("com"));
        m_previousBeeper = Sound::setBeeper([](int, int) {});
    }
    void cleanupTestCase() { Sound::setBeeper(m_previousBeeper); }

    // Where the emulator's pseudo-terminals are mapped as COM names.
    std::string comDir() const { return m_dir.filePath("com").toStdString(); }

    // A fresh emulator for one test; add its terminals, then open the window.
    sim::Simulator &newSimulator()
    {
        sim = std::make_unique<sim::Simulator>();
        return *sim;
    }
    // The main window over a Config.ini whose section "Clock" holds lines;
    // yes/no questions are answered with answer.
    void openWindow(const QStringList &lines, Dialogs::Answer answer = Dialogs::Answer::Yes)
    {
        QFile f(m_dir.filePath("Config.ini"));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            qFatal("cannot write Config.ini");
        f.write(("[Clock]\n" + lines.join('\n') + '\n').toUtf8());
        f.close();
        dialogs = std::make_unique<DialogRecorder>(answer);
        window = std::make_unique<TfrmMain>(m_dir.filePath("Config.ini"));
    }
    void cleanup()
    {
        window.reset();
        dialogs.reset();
        sim.reset();
    }

    template <class T>
    T *control(const char *name) const
    {
        return windowControl<T>(*window, name);
    }
    // Highlights the entry and reads the device, as a click on it does.
    void select(const QString &entry) const
    {
        highlightEntry(*window, entry);
        window->devchlistClick();
    }
    QString status() const { return window->statusLine()->text(); }
    // A copy of what the emulator holds for terminal id.
    sim::TerminalState terminal(int id) const
    {
        sim::TerminalState copy;
        if (!sim->withTerminal(id, [&](sim::TerminalState &t) { copy = t; }))
            qFatal("no terminal %d", id);
        return copy;
    }

    std::unique_ptr<sim::Simulator> sim;
    std::unique_ptr<DialogRecorder> dialogs;
    std::unique_ptr<TfrmMain> window;

private:
    QTemporaryDir m_dir;
    Sound::Beeper m_previousBeeper;
};

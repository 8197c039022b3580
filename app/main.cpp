// Program start: the application, the device library, the main window.
#include "ClocktoolVersion.h"
#include "app/MainU.h"
#include "device/Halvex.h"
#include "platform/AppDir.h"
#include "platform/AppServices.h"
#include "platform/Dialogs.h"
#include "records/Progress.h"

#include <QApplication>
#include <QIcon>
#include <QScreen>
#include <QStyle>

#include <cstdio>
#include <cstring>

namespace {

// The manual page clocktool(1) is made from this text at build time.
// clang-format off
const char kUsage[] =
    "usage: clocktool [QT-OPTION...]\n"
    "\n"
    "Tests and sets up card-swipe terminals (time attendance, door access, canteen\n"
    "payment) on RS-232/RS-485 lines and TCP/IP through the device library\n"
    "libhalvex.so.1: one window whose twelve pages read and set the terminals'\n"
    "clocks, device numbers, cards, time segments, mode bytes, locks and\n"
    "parameters, download records and show swipes as they arrive. The device list\n"
    "on the right keeps the terminals of a site.\n"
    "\n"
    "files:\n"
    "  Config.ini      the device list (section [Clock]) and the record archive's\n"
    "                  location (key Location of [Archive]): beside the program, or\n"
    "                  for the installed program ~/.config/clocktool/Config.ini\n"
    "  libhalvex.so.1  the device library, beside the program or on the system's\n"
    "                  library path\n"
    "\n"
    "environment:\n"
    "  CLOCKTOOL_DB    the record archive when Config.ini names none: an SQLite file\n"
    "                  or postgresql://user@host:port/dbname (default\n"
    "                  ~/.local/share/clocktool/records.sqlite)\n"
    "  HALVEX_COM_DIR  the folder of COMn links to serial devices (default\n"
    "                  ~/.config/clocktool/com)\n"
    "  HALVEX_TRACE    a file to which the library appends a line per frame sent\n"
    "                  and received, and per time-out\n"
    "\n"
    "options:\n"
    "  -h, --help      this text\n"
    "  --version       the program's name and version\n"
    "  QT-OPTION       Qt's own options, such as -platform offscreen or -style NAME\n";
// clang-format on

// --help and --version are answered before the window's application starts,
// so they work without a display.
bool answeredOption(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return true;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("clocktool %s\n", CLOCKTOOL_VERSION);
            return true;
        }
    }
    return false;
}

// CLOCKTOOL_START_PAGE=<index> opens the window on that page: a screenshot aid
// (scripts/screenshot.sh pictures every page with it, see README.md). It
// changes nothing else, and the program reads no other environment.
void applyStartPage(TfrmMain &main)
{
    bool ok = false;
    const int index = qEnvironmentVariableIntValue("CLOCKTOOL_START_PAGE", &ok);
    if (ok && main.tabSheet(index))
        main.pageControl()->setCurrentIndex(index);
}

} // namespace

int main(int argc, char *argv[])
{
    if (answeredOption(argc, argv))
        return 0;
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("clocktool"));
    QApplication::setApplicationDisplayName(QStringLiteral("623功能测试"));
    QApplication::setApplicationVersion(QStringLiteral(CLOCKTOOL_VERSION));
    // The installed desktop entry and icon (dist/), by which the desktop shows
    // the window; nothing when run from a build.
    QGuiApplication::setDesktopFileName(QStringLiteral("clocktool"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("clocktool")));
    installDesktopServices();

    const std::string libraryMessage = Halvex::load(AppDir::programDir().toStdString());

    TfrmMain frmMain;
    // The record download's progress dialog, hidden until a download shows it.
    TdlgProgress dlgProgress(&frmMain);

    applyStartPage(frmMain);
    frmMain.setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, frmMain.size(),
                                            frmMain.screen()->availableGeometry()));
    frmMain.show();

    // Without the library the program still runs; every device command then
    // fails like a device that does not answer.
    if (!libraryMessage.empty())
        Dialogs::error(&frmMain, QString::fromStdString(libraryMessage));

    return app.exec();
}

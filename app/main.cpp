// Program start: the application, the device library, the main window.
#include "app/MainU.h"
#include "device/Halvex.h"
#include "platform/AppDir.h"
#include "platform/AppServices.h"
#include "platform/Dialogs.h"
#include "records/Progress.h"

#include <QApplication>
#include <QScreen>
#include <QStyle>

namespace {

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
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("clocktool"));
    QApplication::setApplicationDisplayName(QStringLiteral("623功能测试"));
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

#include "platform/AppServices.h"

#include "platform/Beep.h"
#include "platform/WaitCursor.h"

#include <QApplication>
#include <QThread>

namespace {
// Cursors belong to the user-interface thread.
bool onGuiThread() { return qApp && QThread::currentThread() == qApp->thread(); }
} // namespace

void installDesktopServices()
{
    // The desktop bell has no pitch or length of its own.
    Sound::setBeeper([](int, int) {
        if (onGuiThread())
            QApplication::beep();
    });
    WaitCursor::setHooks({[] {
                              if (onGuiThread())
                                  QGuiApplication::setOverrideCursor(Qt::WaitCursor);
                          },
                          [] {
                              if (onGuiThread())
                                  QGuiApplication::restoreOverrideCursor();
                          }});
}

// Reaching the main window's controls from a test, by their form names and by
// the device list's entries; shared by the page fixtures.
#pragma once

#include "app/MainU.h"

#include <QListWidget>
#include <QString>

// The control of the window with this object name; a missing one ends the
// test program, since every later step would test nothing.
template <class T>
T *windowControl(const TfrmMain &window, const char *name)
{
    T *c = window.findChild<T *>(QString::fromLatin1(name));
    if (!c)
        qFatal("no control %s", name);
    return c;
}

// Highlights the entry in the device list, as a mouse press does before its
// click.
inline void highlightEntry(const TfrmMain &window, const QString &entry)
{
    const auto found = window.deviceList()->findItems(entry, Qt::MatchExactly);
    if (found.isEmpty())
        qFatal("no entry %s", qPrintable(entry));
    window.deviceList()->setCurrentItem(found.first());
}

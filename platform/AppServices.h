// Connects the plain routines' seams to the desktop: the beep to the desktop
// bell and the wait cursor to the application's override cursor. The program
// calls it once at start, after the application object exists.
#pragma once

void installDesktopServices();

// The device list as assistive technology sees it: a list of entries whose
// tick is a checkable state, changed by the entry's "Toggle" action as Space
// changes it from the keyboard, so that a screen-reader user can choose the
// devices of a batch command.
#pragma once

class QListWidget;

namespace DeviceListAccessible {

// Gives list (the window's devchlist) this interface; the first call installs
// the accessibility factory that serves every list so marked.
void install(QListWidget *list);

} // namespace DeviceListAccessible

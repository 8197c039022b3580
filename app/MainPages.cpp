// Where the pages of the other subsystems are put into the main window.
//
// A subsystem provides one function in its own folder, for example
//     void setupWorkModePages(TfrmMain &main);   // config/WorkModePages.h
// which builds its page into main.tabSheet(index) (or, for the device page,
// main.deviceCommandArea()) and connects its handlers; then it adds one
// include and one call below. Pages are set up after the frame and before the
// device list is loaded.
#include "app/MainU.h"

void TfrmMain::setupPages()
{
    setupDevicePage();  // device/DevicePage.cpp
    setupModePages();   // config/ModePages.cpp

    // search/
    setupSearch(); // search/SearchPage.cpp

    // config/ (state, lock, parameters)

    // rights/

    // records/
}

// Where the pages of the subsystems are put into the main window.
//
// A subsystem writes one private method of TfrmMain in its own folder, for
// example TfrmMain::setupModePages() in config/ModePages.cpp, which builds its
// page into tabSheet(index) (or, for the device page, deviceCommandArea()) and
// connects its handlers; it declares the method at its commented spot in
// app/MainU.h and adds one call below. Pages are set up after the frame and
// before the device list is loaded.
#include "app/MainU.h"

void TfrmMain::setupPages()
{
    setupDevicePage();  // device/DevicePage.cpp
    setupModePages();   // config/ModePages.cpp

    // search/
    setupSearch(); // search/SearchPage.cpp

    // config/ (state, lock, parameters)
    setupStatePage();   // config/StatePage.cpp
    setupLockPage();    // config/LockPage.cpp
    setupParamPage();   // config/ParamPage.cpp

    // rights/
    setupCardPage();    // rights/CardPage.cpp
    setupSegmentPage(); // rights/SegmentPage.cpp

    // records/
    setupRecordPages(); // records/RecordPage.cpp
}

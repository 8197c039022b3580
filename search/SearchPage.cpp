// The main window's side of the device search: the button "自动搜索" opens a
// fresh search dialog, and the window's end stops any scan still running.
#include "app/MainU.h"
#include "search/SearchPort.h"

#include <QPushButton>

void TfrmMain::setupSearch()
{
    connect(searchButton(), &QPushButton::clicked, this, [this] { Button20Click(); });
}

void TfrmMain::Button20Click()
{
    // Not through runGuarded: the dialog's scans need the device library
    // while it is open, and a guarded command would hold it. Held back all
    // the same while a read-all or the real-time loop holds the device: its
    // probes would wait for the command to end, and the download would stand
    // still until the dialog closed.
    if (holdBack())
        return;
    auto *dialog = new TdlgSearchPort(*this);
    dialog->exec();
    // A scan left running reports after the dialog has closed; its dialog
    // stays until then.
    if (dialog->hasRunningWorker())
        dialog->releaseWhenIdle();
    else
        delete dialog;
}

void TfrmMain::stopSearch() { stopAllSearches(*this); }

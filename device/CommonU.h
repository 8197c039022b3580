// The plain connection routines: they touch no control and show no message.
#pragma once

#include "device/ClockInfo.h"

#include <string>

// True when handle is neither 0 nor -1.
bool IsValidHandle(HxHandle handle);

// Fills info from a device entry ("01,COM1,9600" or "01,192.168.23.232,8000").
// Never fails: unreadable numbers take their defaults (device 0, port 1,
// baud rate 9600, TCP port 8000). Fields of the other form are left as they are.
void ParseClockAddress(const std::string &entry, TClockInfo &info);

// Opens the port or socket and calls the device, and nothing more: for
// commands that need no snapshot of it (a record collection). On failure no
// handle is left open.
bool ConnectClock(TClockInfo &info);

// Opens the port or socket and calls the device; on success reads the model,
// the four mode bytes and the customer code into info and leaves it open.
// Shows the wait cursor while it runs.
bool OpenClock(TClockInfo &info);

// Closes a live handle; false when there was none (or info is null).
bool CloseClock(TClockInfo *info);

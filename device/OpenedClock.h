// A device record opened for one command: the open happens on construction
// and the close on the way out, also when the command ends by an error.
#pragma once

#include "device/CommonU.h"

class OpenedClock {
public:
    explicit OpenedClock(TClockInfo &info) : m_info(info), m_open(OpenClock(info)) {}
    ~OpenedClock() { close(); }
    OpenedClock(const OpenedClock &) = delete;
    OpenedClock &operator=(const OpenedClock &) = delete;

    explicit operator bool() const { return m_open; }
    // Closes now (for a command that must report after the close); the
    // destructor then has nothing left to do.
    void close()
    {
        if (m_open)
            CloseClock(&m_info);
        m_open = false;
    }

private:
    TClockInfo &m_info;
    bool m_open;
};

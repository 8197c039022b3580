// A terminal called over its line for one command of the API (the collector's
// worker holding the line runs it), and closed again on every way out.
#pragma once

#include "device/CommonU.h"

#include <QString>

namespace Clockd::Api {

class CalledTerminal {
public:
    explicit CalledTerminal(const QString &entry)
    {
        ParseClockAddress(entry.toStdString(), m_info);
        m_called = ConnectClock(m_info);
    }
    ~CalledTerminal()
    {
        if (m_called)
            CloseClock(&m_info);
    }
    CalledTerminal(const CalledTerminal &) = delete;
    CalledTerminal &operator=(const CalledTerminal &) = delete;

    bool ok() const { return m_called; }
    HxHandle handle() const { return m_info.Handle; }
    int32_t id() const { return m_info.ClockID; }

private:
    TClockInfo m_info;
    bool m_called = false;
};

} // namespace Clockd::Api

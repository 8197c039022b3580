// Helpers shared by the device tests.
#pragma once

#include "platform/WaitCursor.h"
#include "tests/support/FakeHalvex.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

// A real descriptor to stand for an open serial port: the program closes
// serial handles with close(), and a made-up number could be someone else's.
class PortDescriptor {
public:
    PortDescriptor() : m_fd(eventfd(0, EFD_CLOEXEC))
    {
        if (m_fd < 0)
            throw std::runtime_error("eventfd failed");
    }
    ~PortDescriptor()
    {
        if (isOpen())
            ::close(m_fd);
    }
    PortDescriptor(const PortDescriptor &) = delete;
    PortDescriptor &operator=(const PortDescriptor &) = delete;

    int fd() const { return m_fd; }
    bool isOpen() const { return fcntl(m_fd, F_GETFD) != -1; }

private:
    int m_fd;
};

// Records when the wait cursor shows and goes, as the number of device calls
// made by then.
class CursorRecorder {
public:
    explicit CursorRecorder(const FakeHalvex &fake)
        : m_previous(WaitCursor::setHooks(
              {[this, &fake] { events.push_back("show@" + std::to_string(fake.calls().size())); },
               [this, &fake] { events.push_back("restore@" + std::to_string(fake.calls().size())); }}))
    {
    }
    ~CursorRecorder() { WaitCursor::setHooks(m_previous); }
    CursorRecorder(const CursorRecorder &) = delete;
    CursorRecorder &operator=(const CursorRecorder &) = delete;

    std::vector<std::string> events;

private:
    WaitCursor::Hooks m_previous;
};

// Replaces "{h}" in each text by the handle number.
inline std::vector<std::string> withHandle(std::vector<std::string> texts, int handle)
{
    for (std::string &text : texts)
        for (std::size_t at = text.find("{h}"); at != std::string::npos; at = text.find("{h}"))
            text.replace(at, 3, std::to_string(handle));
    return texts;
}

#include "device/ClockInfo.h"

#include <cstdlib>
#include <cstring>
#include <new>

OwnedCText &OwnedCText::operator=(const OwnedCText &other)
{
    // assign() duplicates before it frees, so self-assignment keeps the text.
    if (this != &other)
        assign(other.str());
    return *this;
}

OwnedCText &OwnedCText::operator=(OwnedCText &&other) noexcept
{
    if (this != &other) {
        std::free(m_text);
        m_text = other.m_text;
        other.m_text = nullptr;
    }
    return *this;
}

OwnedCText::~OwnedCText() { std::free(m_text); }

void OwnedCText::assign(const std::string &text)
{
    // The empty text is held as no text at all, as the device library expects
    // of an absent IP address.
    char *copy = nullptr;
    if (!text.empty()) {
        copy = strdup(text.c_str());
        if (!copy)
            throw std::bad_alloc();
    }
    std::free(m_text);
    m_text = copy;
}

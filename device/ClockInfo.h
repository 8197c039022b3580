// TClockInfo: the connection record of one device.
//
// The device library is handed the address of this record (ReadAllRecord), so
// its layout is fixed and asserted below. Up to CommStyle (offset 88) every
// field sits where the terminal maker's original 32-bit layout put it; the IP
// address reference is pointer-sized on 64-bit Linux, so from offset 92 natural
// alignment holds and the record is 112 bytes:
//
//   0 Handle   4 ClockID   8 Port   12 BaudRate   16 ModelText[16]
//  32 ModelCode   36 ModelExtra[8]   44 WorkMode   48 SystemMode
//  52 ExtraMode   56 reserved   60 RingMode   64 ClientCode   68 reserved[20]
//  88 CommStyle   92 padding   96 IPAddress (char*)   104 IPPort   108 reserved
//
// The record has value semantics: a copy copies the IP address text too.
#pragma once

#include "halvex/halvex.h"

#include <cstddef>
#include <cstdint>
#include <string>

// An owned, zero-terminated text that is exactly one pointer wide, so that it
// can sit in a fixed layout and still copy by value. A null pointer is the
// empty text.
class OwnedCText {
public:
    OwnedCText() = default;
    explicit OwnedCText(const std::string &text) { assign(text); }
    OwnedCText(const OwnedCText &other) { assign(other.str()); }
    OwnedCText(OwnedCText &&other) noexcept : m_text(other.m_text) { other.m_text = nullptr; }
    OwnedCText &operator=(const OwnedCText &other);
    OwnedCText &operator=(OwnedCText &&other) noexcept;
    OwnedCText &operator=(const std::string &text)
    {
        assign(text);
        return *this;
    }
    ~OwnedCText();

    // Never null: the empty text when nothing is held.
    const char *c_str() const { return m_text ? m_text : ""; }
    std::string str() const { return c_str(); }
    bool empty() const { return !m_text || !*m_text; }
    bool operator==(const OwnedCText &other) const { return str() == other.str(); }

private:
    void assign(const std::string &text);
    char *m_text = nullptr;
};
static_assert(sizeof(OwnedCText) == sizeof(char *));

struct TClockInfo {
    HxHandle Handle = 0;
    int32_t ClockID = 0;
    int32_t Port = 0;
    int32_t BaudRate = 0;
    char ModelText[HX_MODEL_TEXT_SIZE] = {};
    int32_t ModelCode = 0;
    uint8_t ModelExtra[HX_MODEL_EXTRA_SIZE] = {};
    uint32_t WorkMode = 0;
    uint32_t SystemMode = 0;
    uint32_t ExtraMode = 0;
    uint32_t Reserved56 = 0;
    uint32_t RingMode = 0;
    int32_t ClientCode = 0;
    uint8_t Reserved68[20] = {};
    int32_t CommStyle = 0;
    OwnedCText IPAddress;
    int32_t IPPort = 0;
    uint32_t Reserved108 = 0;
};

static_assert(offsetof(TClockInfo, Handle) == 0);
static_assert(offsetof(TClockInfo, ClockID) == 4);
static_assert(offsetof(TClockInfo, Port) == 8);
static_assert(offsetof(TClockInfo, BaudRate) == 12);
static_assert(offsetof(TClockInfo, ModelText) == 16);
static_assert(offsetof(TClockInfo, ModelCode) == 32);
static_assert(offsetof(TClockInfo, ModelExtra) == 36);
static_assert(offsetof(TClockInfo, WorkMode) == 44);
static_assert(offsetof(TClockInfo, SystemMode) == 48);
static_assert(offsetof(TClockInfo, ExtraMode) == 52);
static_assert(offsetof(TClockInfo, RingMode) == 60);
static_assert(offsetof(TClockInfo, ClientCode) == 64);
static_assert(offsetof(TClockInfo, CommStyle) == 88);
static_assert(offsetof(TClockInfo, IPAddress) == 96);
static_assert(offsetof(TClockInfo, IPPort) == 104);
static_assert(sizeof(TClockInfo) == 112);

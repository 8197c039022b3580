// The bit layout of the four mode bytes: showing a byte as options and packing options back.
#include "config/ModeLayout.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

// Uses EXPECT because a fatal ASSERT can only stand in a function returning void. The fallback 0
// lets the caller's loop go on after a failure that is already recorded.
uint8_t showThenPack(ModeByte byte, unsigned value)
{
    const ModePageLayout &page = modePageLayout(byte);
    const auto packed = packModeByte(page, showModeByte(page, value));
    EXPECT_TRUE(packed.has_value());
    return packed.value_or(0);
}

// Every bit belongs to a field, so every byte comes back, except where a
// field's value lies past its last option: the device function (6 and 7 show
// as 5) and the relay field (4 to 7 show as 3, so bit 7 is written as 0).
TEST(ModeLayout, ShowThenPackGivesTheByteBackWhereTheFieldsCanHoldIt)
{
    // All 256 bytes are tried. The two conditions leave out just the values that cannot come back:
    // low three bits of 6 or 7 in the work byte, and top three bits of 4 to 7 in the extra byte.
    for (unsigned value = 0; value < 256; ++value) {
        SCOPED_TRACE(value);
        EXPECT_EQ(showThenPack(ModeByte::System, value), value);
        EXPECT_EQ(showThenPack(ModeByte::Ring, value), value);
        if ((value & 0x07u) <= 5) {
            EXPECT_EQ(showThenPack(ModeByte::Work, value), value);
        }
        if (((value >> 5) & 0x07u) <= 3) {
            EXPECT_EQ(showThenPack(ModeByte::Extra, value), value);
        }
    }
}

// option is the index expected for the named field, and packed is the whole byte expected when all
// the choices are packed again.
struct LastOptionCase {
    const char *name;
    ModeByte byte;
    unsigned value;
    const char *field;
    int option;
    uint8_t packed;
};

void PrintTo(const LastOptionCase &c, std::ostream *os) { *os << c.name; }

class ModeLayoutShown : public testing::TestWithParam<LastOptionCase> {};

TEST_P(ModeLayoutShown, ValuesPastTheLastOptionShowTheLastOption)
{
    const LastOptionCase &c = GetParam();
    const ModePageLayout &page = modePageLayout(c.byte);
    const std::vector<int> chosen = showModeByte(page, c.value);
    // The chosen options run parallel to page.fields, so the index of the field found by name also
    // finds its option. The assertion after the search stops a misspelled name from indexing past
    // the end.
    std::size_t at = 0;
    while (at < page.fields.size() && std::string(page.fields[at].objectName) != c.field)
        ++at;
    ASSERT_LT(at, page.fields.size());
    EXPECT_EQ(chosen[at], c.option);
    EXPECT_EQ(packModeByte(page, chosen), c.packed);
}

// 0xE0 holds 7 in its top three bits, which shows as option 3 and packs as 3 << 5 = 0x60; 0x80
// holds 4 and ends the same way. The ring cases use the top two bits, where all four values have
// an option, so those bytes come back unchanged.
INSTANTIATE_TEST_SUITE_P(
    ModeLayout, ModeLayoutShown,
    testing::Values(LastOptionCase{"work_07_is_reader", ModeByte::Work, 0x07, "grpDevFunc", 5, 0x05},
                    LastOptionCase{"work_06_is_reader", ModeByte::Work, 0x06, "grpDevFunc", 5, 0x05},
                    LastOptionCase{"extra_E0_is_relay_option_3", ModeByte::Extra, 0xE0, "rgp_relay", 3, 0x60},
                    LastOptionCase{"extra_80_is_relay_option_3", ModeByte::Extra, 0x80, "rgp_relay", 3, 0x60},
                    LastOptionCase{"ring_40_is_wiegand", ModeByte::Ring, 0x40, "rgp_reader", 1, 0x40},
                    LastOptionCase{"ring_80_is_aba", ModeByte::Ring, 0x80, "rgp_reader", 2, 0x80},
                    LastOptionCase{"ring_C0_is_aba_wiegand", ModeByte::Ring, 0xC0, "rgp_reader", 3, 0xC0}),
    [](const testing::TestParamInfo<LastOptionCase> &info) { return info.param.name; });

TEST(ModeLayout, ClearingOptionsClearsTheirBitsWithNothingMergedIn)
{
    const ModePageLayout &work = modePageLayout(ModeByte::Work);
    std::vector<int> chosen = showModeByte(work, 0xC8); // bits 3, 6 and 7
    // A width of 1 marks the on/off fields. Clearing them alone reaches 0x00, since the wider
    // fields are already 0 in 0xC8. Packing gets only the choices and not the earlier byte, so no
    // old bit can survive.
    for (std::size_t i = 0; i < work.fields.size(); ++i)
        if (work.fields[i].width == 1)
            chosen[i] = 0;
    EXPECT_EQ(packModeByte(work, chosen), 0x00);
}

TEST(ModeLayout, AGroupWithoutAChoiceHasNoByte)
{
    for (const ModePageLayout &page : modePageLayouts()) {
        std::vector<int> chosen = showModeByte(page, 0);
        // One undecided field is enough to withhold the whole byte, and so is a list with no
        // choices at all. Zero cannot serve as the sign for this, as it is a valid byte.
        chosen.back() = -1;
        EXPECT_FALSE(packModeByte(page, chosen).has_value()) << page.pageName;
        EXPECT_FALSE(packModeByte(page, {}).has_value()) << page.pageName;
    }
}

TEST(ModeLayout, OnlyTheLowEightBitsCount)
{
    const ModePageLayout &ring = modePageLayout(ModeByte::Ring);
    // Bit 8 of 0x1FF is dropped when the value is shown, so it neither disturbs a field nor
    // reaches the packed byte.
    EXPECT_EQ(packModeByte(ring, showModeByte(ring, 0x1FFu)), 0xFF);
}

} // namespace

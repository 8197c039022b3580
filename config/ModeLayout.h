// The bit layout of the four mode bytes of a terminal: which option group
// shows which bits, with its captions. Both the pages and the packing routines
// are driven by this one table.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

enum class ModeByte { Work = 0, Extra = 1, System = 2, Ring = 3 };

struct ModeField {
    const char *objectName; // the option group's objectName
    QString caption;
    int lowBit;
    int width;
    QStringList options; // option n is value n; larger values show the last option
    int columns = 1;
};

struct ModePageLayout {
    ModeByte byte;
    const char *pageName;   // "TabSheet1" ...
    const char *buttonName; // the page's "设置" button
    std::vector<ModeField> fields;
};

// The four pages, in the order work, extra, system, ring.
const std::vector<ModePageLayout> &modePageLayouts();
const ModePageLayout &modePageLayout(ModeByte byte);

// The option chosen for each field of the page when it shows modeByte (only the
// low 8 bits count). A value past the last option chooses the last option.
std::vector<int> showModeByte(const ModePageLayout &page, uint32_t modeByte);

// The byte that the chosen options make: each option number shifted to its
// field's lowest bit. nullopt when a field has no option chosen (index < 0) or
// an index outside its options: there is no value to send for it.
std::optional<uint8_t> packModeByte(const ModePageLayout &page, const std::vector<int> &chosen);

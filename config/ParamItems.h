// The numbered parameter items the page "机具参数" reads and writes: which
// items, their labels, fields and byte limits, the four figures of item 13,
// and the check that turns a field's text into the bytes sent.
#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <cstddef>
#include <string>

namespace ParamItems {

// Bytes an item's text may have: the reply and value blocks hold 1024 bytes
// with the terminating zero.
inline constexpr int kBlockBytes = 1023;
// The item whose text is the four time figures.
inline constexpr int kTimeParams = 13;

struct Item {
    int number;
    const char *name;
    QString label;
    const char *field;   // objectName of its text field; item 13 has four
    int limitBytes;      // 0: no limit of its own
};

// Items 1 to 7, 11 and 13, in the order they are read and written.
const std::array<Item, 9> &items();

struct TimeFigure {
    QString label;
    const char *field;
    QString width;       // the width note shown beside the field
    int characters;
};
// The four figures of item 13, back to back in this order.
const std::array<TimeFigure, 4> &timeFigures();

// Item 13's answer cut into its four figures: characters 1-2, 3-4, 5-6 and
// 7-10; a shorter answer gives shorter or empty pieces, characters after the
// tenth are dropped.
QStringList splitTimeParams(const QString &answer);
// The four figures back to back as typed, nothing between them and no widening.
QString joinTimeParams(const QStringList &figures);

// The bytes an item's text goes to the device as (code page 936, which is
// GB2312 for every character accepted), or why it cannot go: a text is never
// cut and never sent with a character replaced.
struct ItemText {
    enum class Problem { None, NotGb2312, LongerThanField, LongerThanBlock };
    Problem problem = Problem::None;
    std::string bytes;
    QString offending;   // NotGb2312: the first character without a GB2312 form
};
ItemText encodeItemText(const QString &text, int limitBytes);

// The Memo2 line for an item that was not sent, naming the item and saying why.
QString refusedLine(const Item &item, const ItemText &text);

// The first character of text that GB2312 does not hold (also the zero
// character, which would end the text early); empty when there is none.
QString firstNonGb2312(const QString &text);

} // namespace ParamItems

// A site's card list of one kind (door cards, attendance cards, black list,
// super users, or ranges of one of the first three), read from a CSV file or
// from rows of a table, every field checked by the card page's rules before
// anything is sent. The texts are the page's own (CardTexts), their bytes
// those ListText lets travel.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <vector>

namespace CardList {

enum class ListKind { Door, Attendance, BlackList, SuperUser, DoorRange, AttendanceRange, BlackListRange };

// What a kind is called, what its file holds and how the terminal stores it.
struct KindInfo {
    ListKind kind;
    const char *name;     // "door", "attendance-range": clockctl's --kind
    const char *columns;  // the CSV header: "card,pwd6,pwd4,right2,readers"
    int registerType;     // RegisiterCardList's type number
    int queryType;        // ReadRegisiterCardList's type number for one entry
    int deleteKind;       // DelRegisiterCardList's kind: it empties the single cards and ranges alike
    const char *countKey; // the count query's key (type 4); nullptr: the super users, which
                          // are what "all" counts beyond the three lists
};

const KindInfo &info(ListKind kind);
// nullopt when name is no kind.
std::optional<ListKind> kindNamed(const QString &name);
// Every kind's name, in order.
QStringList kindNames();
bool isRange(ListKind kind);

// One entry as the terminal is to hold it.
struct Entry {
    QString where;     // "line 7" (the header is line 1), or "row 12" of a table
    QString key;       // what the terminal finds it by: the card, super-user number or first card
    QString text;      // the registration text
    std::string bytes; // the text in code page 936

    bool operator==(const Entry &) const = default;
};

struct List {
    std::vector<Entry> entries;
    QString problem; // empty when every entry is good: else where and why, for the first bad one
};

// Checks one entry's fields (the kind's columns, in order) and builds its text.
// Returns the reason when a field breaks a rule of the page: a card number
// empty or longer than the page's field, a password longer than its place in
// the text, a right or number that is no number 0..99, a comma in a field
// that the text separates by commas, a text the terminal cannot take.
std::optional<QString> makeEntry(ListKind kind, const QStringList &fields, Entry &out);

// A CSV file of one kind: UTF-8 with or without a byte order mark, LF or CRLF
// line ends, fields quoted as RFC 4180 allows, the kind's columns as its
// first line, no key twice. Empty lines are passed over. Reading stops at the
// first problem.
List readCsv(const QByteArray &file, ListKind kind);
// Rows of a table (each the kind's columns, in order, and where it is).
struct Row {
    QString where;
    QStringList fields;
};
List fromRows(const std::vector<Row> &rows, ListKind kind);

} // namespace CardList

// A file of time-segment tables for clockctl segments: a block a table, its
// first line the kind and the head, then its segment lines, each checked by
// the segment page's rules (SegmentTexts) and the whole text by what the
// library carries (ListText) before anything is sent.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <vector>

namespace SegmentFile {

// The kinds' names as a file and --kind spell them, in the page's order:
// holiday-door, weekly-door, weekly-control, weekly-multicard, weekly-bell.
const char *kindName(int kind);
QStringList kindNames();
// A name above or the page's kind number 0..4; nullopt for anything else.
std::optional<int> kindNamed(const QString &word);

// One table as the terminal is to hold it.
struct Table {
    QString where; // "line 4": the line of its head, as an editor counts lines
    int kind = 0;
    QString head;
    QString key; // what reads or deletes it
    QStringList lines;
    std::string bytes; // the segment text in code page 936

    bool operator==(const Table &) const = default;
};

struct File {
    std::vector<Table> tables;
    QString problem; // empty when every table is good: else where and why, for the first bad one
};

// Reads a whole file: UTF-8 with or without a byte order mark, LF or CRLF
// line ends. Blocks are separated by blank lines; a line starting with '#' is
// a comment. Each block is "KIND HEAD" and then 1 to the kind's limit segment
// lines; no kind and key twice. Reading stops at the first problem.
File read(const QByteArray &file);

} // namespace SegmentFile

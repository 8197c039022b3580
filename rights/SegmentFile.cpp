/*
 * Parses a UTF-8 text into time-segment tables, or into one message saying why it was refused.
 * read walks the lines once with at most one table open: a KIND HEAD line opens it, the lines
 * below are its segments, and a blank line or the end of the text closes it. On closing, finish
 * converts the table's whole text, so the tables returned already hold their device bytes. The
 * first refusal drops the tables read so far.
 */
#include "rights/SegmentFile.h"

#include "rights/ListText.h"
#include "rights/SegmentTexts.h"

#include <QStringDecoder>

#include <map>
#include <utility>

namespace SegmentFile {

namespace {

// The index is the kind number, so the order has to follow the kinds of SegmentTexts.
constexpr const char *kNames[SegmentTexts::KindCount] = {"holiday-door", "weekly-door", "weekly-control",
                                                         "weekly-multicard", "weekly-bell"};

QString at(int line) { return QStringLiteral("line %1").arg(line); }

// The lines of the file as an editor shows them, without their line ends.
std::optional<QStringList> textLines(QByteArray bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    // "a\r\nb\n" gives "a", "b" and an empty last line, so both styles of line end are accepted.
    QStringList lines = text.split(u'\n');
    for (QString &line : lines)
        if (line.endsWith(u'\r'))
            line.chop(1);
    return lines;
}

// Finishes a table: its lines were each checked, now the whole text.
std::optional<QString> finish(Table &table, int lastLine)
{
    if (table.lines.isEmpty())
        return QStringLiteral("%1: the %2 table %3 has no segment lines")
            .arg(table.where, QLatin1String(kindName(table.kind)), table.head);
    // The byte limit applies to head and segments together, so the message names the table's whole
    // span of lines.
    if (const auto why = ListText::toDevice(SegmentTexts::segmentText(table.head, table.lines), table.bytes))
        return QStringLiteral("%1 to %2: %3").arg(table.where, at(lastLine), *why);
    return std::nullopt;
}

} // namespace

const char *kindName(int kind) { return kind >= 0 && kind < SegmentTexts::KindCount ? kNames[kind] : ""; }

QStringList kindNames()
{
    QStringList names;
    for (const char *name : kNames)
        names << QString::fromLatin1(name);
    return names;
}

// "weekly-bell" and "4" both give 4. Names must match in case.
std::optional<int> kindNamed(const QString &word)
{
    for (int kind = 0; kind < SegmentTexts::KindCount; ++kind)
        if (word == QLatin1String(kNames[kind]) || word == QString::number(kind))
            return kind;
    return std::nullopt;
}

File read(const QByteArray &bytes)
{
    File file;
    // Clearing the tables keeps a caller from sending part of a refused file.
    const auto refuse = [&file](const QString &why) {
        file.problem = why;
        file.tables.clear();
        return file;
    };
    const std::optional<QStringList> lines = textLines(bytes);
    if (!lines)
        return refuse(QStringLiteral("the file is not UTF-8 text"));
    // Kind and key together must be unique; the same key may occur under two kinds.
    std::map<std::pair<int, QString>, QString> seen; // kind and key -> where
    std::optional<Table> table;
    int lastLine = 0;
    // Runs one step past the last line. That extra empty line closes a table the file ends with.
    for (int i = 0; i <= lines->size(); ++i) {
        const int number = i + 1;
        const QString text = i < lines->size() ? lines->at(i).trimmed() : QString();
        // Tested before the blank line, so a comment inside a table does not end it.
        if (text.startsWith(u'#'))
            continue;
        if (text.isEmpty()) {
            if (table) {
                if (const auto why = finish(*table, lastLine))
                    return refuse(*why);
                file.tables.push_back(std::move(*table));
                // A moved-from optional still counts as set; without the reset the next head would
                // be read as a segment line.
                table.reset();
            }
            continue;
        }
        lastLine = number;
        if (!table) {
            const QStringList words = text.split(u' ', Qt::SkipEmptyParts);
            const std::optional<int> kind = words.isEmpty() ? std::nullopt : kindNamed(words.front());
            if (!kind)
                return refuse(
                    QStringLiteral("%1: '%2' does not start a table: KIND HEAD, KIND one of %3 or 0..4")
                        .arg(at(number), text, kindNames().join(QStringLiteral(", "))));
            // Exactly two words, so a head cannot contain spaces.
            if (words.size() != 2)
                return refuse(QStringLiteral("%1: '%2' wants KIND HEAD, a head and nothing after it")
                                  .arg(at(number), text));
            if (const auto why = SegmentTexts::checkHead(*kind, words[1]))
                return refuse(at(number) + QStringLiteral(": ") + *why);
            table.emplace();
            table->where = at(number);
            table->kind = *kind;
            table->head = words[1];
            table->key = SegmentTexts::keyOfHead(*kind, table->head);
            // emplace keeps an existing entry, so on a duplicate it->second still names the
            // earlier table's line.
            const auto [it, added] = seen.emplace(std::pair(*kind, table->key), table->where);
            if (!added)
                return refuse(
                    QStringLiteral("%1: the %2 table of key %3 is already on %4; it would replace it")
                        .arg(at(number), QLatin1String(kindName(*kind)), table->key, it->second));
            continue;
        }
        // Tested before the line is added, so a table may reach its limit and only the next line
        // is refused.
        if (table->lines.size() >= SegmentTexts::lineLimit(table->kind))
            return refuse(QStringLiteral("%1: a %2 table holds at most %3 segment lines (the table of %4)")
                              .arg(at(number), QLatin1String(kindName(table->kind)))
                              .arg(SegmentTexts::lineLimit(table->kind))
                              .arg(table->where));
        if (const auto why = SegmentTexts::checkLine(table->kind, text))
            return refuse(at(number) + QStringLiteral(": ") + *why);
        table->lines << text;
    }
    if (file.tables.empty())
        return refuse(QStringLiteral("the file holds no table"));
    return file;
}

} // namespace SegmentFile

// A card list of one kind from a CSV file or table rows, checked by the card
// page's rules.
#include "rights/CardList.h"

#include "platform/Convert.h"
#include "rights/CardTexts.h"
#include "rights/ListText.h"

#include <QStringDecoder>

#include <array>
#include <map>

namespace CardList {

namespace {

// clang-format off
const std::array<KindInfo, 7> kKinds = {{
    // kind                        name                columns                          register query delete count
    {ListKind::Door,            "door",             "card,pwd6,pwd4,right2,readers",  0,      0,    0,     "1"},
    {ListKind::Attendance,      "attendance",       "card,name",                      1,      1,    1,     "2"},
    {ListKind::BlackList,       "black",            "card",                           2,      2,    2,     "3"},
    {ListKind::SuperUser,       "super",            "nn,pwd8,pwd8,readers",           6,      3,    3,     nullptr},
    {ListKind::DoorRange,       "door-range",       "first,last",                     3,      0,    0,     "1"},
    {ListKind::AttendanceRange, "attendance-range", "first,last",                     4,      1,    1,     "2"},
    {ListKind::BlackListRange,  "black-range",      "first,last",                     5,      2,    2,     "3"},
}};
// clang-format on

std::optional<QString> cardProblem(const QString &what, const QString &card)
{
    // Tested first because the card, or a range's first card, also becomes the entry's key in
    // makeEntry.
    if (card.isEmpty())
        return what + QStringLiteral(" is empty");
    if (card.size() > CardTexts::kCardMaxLength)
        return QStringLiteral("%1 %2 is longer than %3 characters")
            .arg(what, card)
            .arg(CardTexts::kCardMaxLength);
    // The registration text is separated by commas, so one inside the card would shift the fields
    // behind it.
    if (card.contains(QLatin1Char(',')))
        return what + QStringLiteral(" holds a comma");
    return std::nullopt;
}

std::optional<QString> passwordProblem(const QString &what, const QString &password, int width)
{
    // Only a password that is too long is refused; an empty or shorter one passes.
    if (password.size() > width)
        return QStringLiteral("%1 is longer than %2 characters").arg(what).arg(width);
    if (password.contains(QLatin1Char(',')))
        return what + QStringLiteral(" holds a comma");
    return std::nullopt;
}

// A right level or super-user number as the page's spin edit takes it: at
// most two characters, a number 0..99.
std::optional<QString> numberProblem(const QString &what, const QString &text, int &out)
{
    // The length is tested apart from the value, so "007" is refused although 7 is in range. out
    // is written only on success, so a caller must not use it after a reason is returned.
    const std::optional<int> n = Convert::tryDecimal(text);
    if (text.size() > CardTexts::kRightMaxChars || !n || *n < 0 || *n > CardTexts::kRightMax)
        return QStringLiteral("%1 '%2' is no number 0..%3").arg(what, text).arg(CardTexts::kRightMax);
    out = *n;
    return std::nullopt;
}

std::optional<QString> readersProblem(const QString &readers)
{
    // The comma is the only thing checked here; empty reader codes pass.
    if (readers.contains(QLatin1Char(',')))
        return QStringLiteral("the reader codes hold a comma");
    return std::nullopt;
}

// The records of a CSV text: fields split at commas outside quotes, a quote
// inside quotes written twice; each record with the line it starts on.
struct CsvRecord {
    int line = 0;
    QStringList fields;
};

// Walks the text once, character by character, and appends finished records to records. On a
// quoting error it returns the reason and sets badLine; records may then already hold earlier
// records, which the caller must not use. On success badLine stays as it was.
std::optional<QString> splitCsv(const QString &text, std::vector<CsvRecord> &records, int &badLine)
{
    CsvRecord current;
    QString field;
    bool quoted = false;    // inside a quoted field
    // Stays set after the closing quote until the field ends, so that text following the closing
    // quote can be recognised as an error.
    bool wasQuoted = false; // the field began with a quote
    int line = 1;
    current.line = 1;
    // Tells an empty line from a record with one empty field: a line holding just "" sets this and
    // gives one empty field, while a blank line gives no record.
    bool recordHasText = false;
    const auto endField = [&] {
        current.fields << field;
        field.clear();
        wasQuoted = false;
    };
    const auto endRecord = [&] {
        // endField runs even when field is empty, so "a," gives two fields, the second one empty.
        if (recordHasText || !current.fields.isEmpty() || !field.isEmpty()) {
            endField();
            records.push_back(current);
        }
        current = CsvRecord{};
        field.clear();
        recordHasText = false;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == u'"') {
                // A doubled quote adds one quote and skips its partner, so "a""b" reads as a"b.
                // The bound check lets a quote that is the very last character close the field.
                if (i + 1 < text.size() && text[i + 1] == u'"') {
                    field += u'"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                // A line break inside quotes belongs to the field but still counts, so later
                // records keep their true line numbers.
                if (c == u'\n')
                    ++line;
                field += c;
            }
            continue;
        }
        // This comes before recordHasText is set, so a blank CRLF line stays blank. A CR without
        // an LF behind it is not skipped and counts as field text.
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            continue; // CRLF ends the line at its LF
        if (c == u'\n') {
            endRecord();
            // Must follow endRecord, which replaces current and with it the line number.
            current.line = ++line;
            continue;
        }
        if (current.fields.isEmpty() && field.isEmpty() && !recordHasText)
            current.line = line;
        recordHasText = true;
        if (c == u',') {
            endField();
        } else if (c == u'"' && field.isEmpty() && !wasQuoted) {
            // A quote opens a quoted field only as the field's first character.
            quoted = true;
            wasQuoted = true;
        } else if (c == u'"' || (wasQuoted && !quoted)) {
            // Catches both ab"c and "ab"c. A blank between a closing quote and the comma is
            // refused as well.
            badLine = line;
            return QStringLiteral(
                "a quote in the middle of a field (a quoted field is written \"like \"\"this\"\"\")");
        } else {
            field += c;
        }
    }
    if (quoted) {
        // The start of the record is reported, since a missing quote swallows the rest of the text
        // and line would point near its end.
        badLine = current.line;
        return QStringLiteral("a quoted field that never ends");
    }
    // Stores a last line that has no line break. After a final line break there is nothing pending
    // and no record is added.
    endRecord();
    return std::nullopt;
}

// The line (1-based) holding the first byte that is no UTF-8.
int firstBadUtf8Line(const QByteArray &bytes)
{
    // Splitting raw bytes at LF cannot cut a character in two, because that byte value never
    // occurs inside a multi-byte UTF-8 sequence.
    int line = 1;
    for (const QByteArray &part : bytes.split('\n')) {
        // A new decoder for each line keeps its error state separate. decode() is lazy: the
        // conversion to QString runs it, and without that hasError() would have nothing to report.
        QStringDecoder decoder(QStringDecoder::Utf8);
        (void)QString(decoder.decode(part));
        if (decoder.hasError())
            return line;
        ++line;
    }
    return line;
}

// Checks every entry and that no key comes twice.
List collect(ListKind kind, const std::vector<Row> &rows)
{
    // The result is all or nothing: at the first problem the entries gathered so far are cleared,
    // so a caller never gets part of a list.
    List list;
    std::map<QString, QString> seen; // key -> where
    for (const Row &row : rows) {
        Entry entry;
        entry.where = row.where;
        if (const auto why = makeEntry(kind, row.fields, entry)) {
            list.problem = row.where + QStringLiteral(": ") + *why;
            list.entries.clear();
            return list;
        }
        const auto [it, added] = seen.emplace(entry.key, row.where);
        if (!added) {
            list.problem = QStringLiteral("%1: %2 %3 is already on %4")
                               .arg(row.where,
                                    isRange(kind)                 ? QStringLiteral("the range from")
                                    : kind == ListKind::SuperUser ? QStringLiteral("super user")
                                                                  : QStringLiteral("card"),
                                    entry.key, it->second);
            list.entries.clear();
            return list;
        }
        list.entries.push_back(std::move(entry));
    }
    return list;
}

} // namespace

// Indexes by the enum's value, so kKinds must keep its rows in the order of ListKind.
const KindInfo &info(ListKind kind) { return kKinds[static_cast<std::size_t>(kind)]; }

std::optional<ListKind> kindNamed(const QString &name)
{
    // The comparison is exact, including upper and lower case.
    for (const KindInfo &k : kKinds)
        if (name == QLatin1String(k.name))
            return k.kind;
    return std::nullopt;
}

QStringList kindNames()
{
    QStringList names;
    for (const KindInfo &k : kKinds)
        names << QString::fromLatin1(k.name);
    return names;
}

bool isRange(ListKind kind)
{
    return kind == ListKind::DoorRange || kind == ListKind::AttendanceRange ||
           kind == ListKind::BlackListRange;
}

std::optional<QString> makeEntry(ListKind kind, const QStringList &f, Entry &out)
{
    // The column text also sets the field count: "card,pwd6,pwd4,right2,readers" has four commas,
    // so five fields are wanted. Checking this first keeps the f[0] to f[4] used below within the
    // list.
    const QString columns = QString::fromLatin1(info(kind).columns);
    const qsizetype wanted = columns.count(QLatin1Char(',')) + 1;
    if (f.size() != wanted)
        return QStringLiteral("%1 fields where %2 wants %3 (%4)")
            .arg(f.size())
            .arg(QString::fromLatin1(info(kind).name))
            .arg(wanted)
            .arg(columns);

    CardTexts::CardFields fields;
    QString text;
    std::optional<QString> why;
    switch (kind) {
    case ListKind::Door:
        fields.card = f[0];
        fields.password = f[1];
        fields.duressPassword = f[2];
        fields.readers = f[4];
        // The chain stops at the first reason, so why holds the first broken rule in column order.
        // numberProblem also fills fields.right, which is why the text can be built only after the
        // chain.
        if ((why = cardProblem(QStringLiteral("the card number"), f[0])) ||
            (why = passwordProblem(QStringLiteral("pwd6"), f[1],
                                   CardTexts::passwordWidth(CardTexts::DoorAccess, false))) ||
            (why = passwordProblem(QStringLiteral("pwd4"), f[2],
                                   CardTexts::passwordWidth(CardTexts::DoorAccess, true))) ||
            (why = numberProblem(QStringLiteral("the right"), f[3], fields.right)) ||
            (why = readersProblem(f[4])))
            return why;
        out.key = f[0];
        text = CardTexts::registrationText(CardTexts::DoorAccess, fields);
        break;
    case ListKind::Attendance:
        fields.card = f[0];
        fields.name = f[1];
        if ((why = cardProblem(QStringLiteral("the card number"), f[0])))
            return why;
        out.key = f[0];
        text = CardTexts::registrationText(CardTexts::Attendance, fields);
        break;
    case ListKind::BlackList:
        fields.card = f[0];
        if ((why = cardProblem(QStringLiteral("the card number"), f[0])))
            return why;
        out.key = f[0];
        text = CardTexts::registrationText(CardTexts::BlackList, fields);
        break;
    case ListKind::SuperUser:
        fields.password = f[1];
        fields.duressPassword = f[2];
        fields.readers = f[3];
        // The super-user number travels in fields.right, the member that holds the right level for
        // door cards.
        if ((why = numberProblem(QStringLiteral("the super-user number"), f[0], fields.right)) ||
            (why = passwordProblem(QStringLiteral("the first pwd8"), f[1],
                                   CardTexts::passwordWidth(CardTexts::SuperUser, false))) ||
            (why = passwordProblem(QStringLiteral("the second pwd8"), f[2],
                                   CardTexts::passwordWidth(CardTexts::SuperUser, true))) ||
            (why = readersProblem(f[3])))
            return why;
        text = CardTexts::registrationText(CardTexts::SuperUser, fields);
        // Read back from the finished text, so it has to follow registrationText.
        out.key = text.section(QLatin1Char(','), 0, 0); // "7" and "07" are one super user
        break;
    case ListKind::DoorRange:
    case ListKind::AttendanceRange:
    case ListKind::BlackListRange:
        if ((why = cardProblem(QStringLiteral("the first card"), f[0])) ||
            (why = cardProblem(QStringLiteral("the last card"), f[1])))
            return why;
        // Only the first card is the key, so two ranges with the same start count as duplicates
        // even when their last cards differ.
        out.key = f[0];
        text = CardTexts::rangeText(f[0], f[1]);
        break;
    }
    // Fills out.bytes, or gives the reason the text cannot be sent. After any refusal out may be
    // partly filled, with its key already set, so the caller has to drop it, as collect does.
    if (const auto refusal = ListText::toDevice(text, out.bytes))
        return refusal;
    out.text = text;
    return std::nullopt;
}

List readCsv(const QByteArray &file, ListKind kind)
{
    List list;
    QByteArray bytes = file;
    // The mark holds no line break, so removing it leaves the line numbers as they are in the
    // file.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    // Valid only after the conversion to QString above. The search for the bad line is a second
    // pass, made just on failure.
    if (decoder.hasError()) {
        list.problem = QStringLiteral("line %1: not UTF-8 text").arg(firstBadUtf8Line(bytes));
        return list;
    }
    std::vector<CsvRecord> records;
    int badLine = 0;
    if (const auto why = splitCsv(text, records, badLine)) {
        list.problem = QStringLiteral("line %1: %2").arg(badLine).arg(*why);
        return list;
    }
    const QString columns = QString::fromLatin1(info(kind).columns);
    // Since splitCsv passes over empty lines, the line number is tested too; otherwise a header
    // below a blank line would be accepted. The fields are compared after unquoting, so
    // "card","name" in quotes also matches, but the case and order of the names count.
    if (records.empty() || records.front().line != 1 ||
        records.front().fields.join(QLatin1Char(',')) != columns) {
        list.problem = QStringLiteral("line 1: the first line must be the header %1 (--kind %2)")
                           .arg(columns, QString::fromLatin1(info(kind).name));
        return list;
    }
    std::vector<Row> rows;
    for (std::size_t i = 1; i < records.size(); ++i)
        rows.push_back({QStringLiteral("line %1").arg(records[i].line), records[i].fields});
    return collect(kind, rows);
}

// Takes the same checks as a file but expects no header row; each row brings its own place for the
// messages.
List fromRows(const std::vector<Row> &rows, ListKind kind) { return collect(kind, rows); }

} // namespace CardList

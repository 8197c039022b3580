#include "platform/IniFile.h"

#include "platform/AppError.h"
#include "platform/RegularFile.h"

#include <QFile>
#include <QHash>
#include <QSaveFile>
#include <QSet>

#include <algorithm>
#include <optional>

namespace {

// The device list needs a few kilobytes. Beyond this the file is read only in
// part, and is then never rewritten, so that no part of it is lost.
constexpr qint64 maxFileSize = 64 * 1024 * 1024;

const QByteArray utf8Bom("\xEF\xBB\xBF");

// The file as lines of raw bytes, each without its LF but with its CR if it had
// one: lines that a change does not touch are written back byte for byte,
// whatever their encoding or line end.
struct Document {
    QList<QByteArray> lines;
    bool crlf = false; // new lines end as the file's first line does
    bool bom = false;
    bool complete = true;
};

using RegularFile::Opened;

Document load(const QString &path, Opened *outcome = nullptr)
{
    Document doc;
    QFile file;
    const Opened opened = RegularFile::open(path, file);
    if (outcome)
        *outcome = opened;
    if (opened != Opened::Ok) {
        // A file that exists but cannot be read must not be replaced by a new one.
        doc.complete = opened == Opened::Missing;
        return doc;
    }
    // read(n) reserves n bytes up front: ask for no more than the file holds.
    QByteArray data = file.read(std::min(file.size(), maxFileSize + 1));
    if (data.size() > maxFileSize) {
        doc.complete = false;
        data.truncate(data.lastIndexOf('\n', maxFileSize - 1) + 1);
    }
    if (data.startsWith(utf8Bom)) {
        doc.bom = true;
        data.remove(0, utf8Bom.size());
    }
    const qsizetype firstEnd = data.indexOf('\n');
    doc.crlf = firstEnd > 0 && data.at(firstEnd - 1) == '\r';
    doc.lines = data.split('\n');
    if (!doc.lines.isEmpty() && doc.lines.last().isEmpty())
        doc.lines.removeLast(); // after the final line end
    return doc;
}

QByteArray newLine(const Document &doc, const QByteArray &text)
{
    return doc.crlf ? text + '\r' : text;
}

bool sameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

std::optional<QString> sectionName(const QByteArray &line)
{
    const QByteArray t = line.trimmed();
    const qsizetype close = t.lastIndexOf(']');
    if (!t.startsWith('[') || close < 1)
        return std::nullopt;
    return QString::fromUtf8(t.mid(1, close - 1).trimmed());
}

struct Entry {
    QString key;
};

// A key line: the key is what stands before the first "=". A line without
// "=" is a key with an empty value (a hand-edited entry), unless it is blank,
// a comment or a broken section header.
std::optional<Entry> entry(const QByteArray &line)
{
    const qsizetype equals = line.indexOf('=');
    const QByteArray key = (equals < 0 ? line : line.left(equals)).trimmed();
    if (key.isEmpty() || key.startsWith(';') || (equals < 0 && key.startsWith('[')))
        return std::nullopt;
    return Entry{QString::fromUtf8(key)};
}

// The lines [first, end) of a section: first is its header. First one wins
// when a name appears twice.
struct Range {
    qsizetype first = -1;
    qsizetype end = -1;
    bool found() const { return first >= 0; }
};

Range findSection(const Document &doc, const QString &section)
{
    Range r;
    for (qsizetype i = 0; i < doc.lines.size(); ++i) {
        const auto name = sectionName(doc.lines[i]);
        if (!name)
            continue;
        if (r.found()) {
            r.end = i;
            return r;
        }
        if (sameName(*name, section))
            r.first = i;
    }
    if (r.found())
        r.end = doc.lines.size();
    return r;
}

// Line index of the key inside the section, or -1.
qsizetype findKey(const Document &doc, Range r, const QString &key)
{
    for (qsizetype i = r.first + 1; i < r.end; ++i) {
        const auto e = entry(doc.lines[i]);
        if (e && sameName(e->key, key))
            return i;
    }
    return -1;
}

void refuse(const QString &path)
{
    throw AppError(QStringLiteral("Unable to write to %1").arg(path));
}

void save(const QString &path, const Document &doc)
{
    if (!doc.complete)
        refuse(path);
    QByteArray data;
    if (doc.bom)
        data += utf8Bom;
    for (const QByteArray &line : doc.lines) {
        data += line;
        data += '\n';
    }
    // QSaveFile writes a temporary file beside the target and renames it over
    // the target on commit; it refuses a target that is not writable itself.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit())
        refuse(path);
}

// The value of a key line: what follows its first "=", without blanks around.
QString valueOf(const QByteArray &line)
{
    const qsizetype equals = line.indexOf('=');
    return equals < 0 ? QString() : QString::fromUtf8(line.mid(equals + 1).trimmed());
}

QByteArray keyLine(const Document &doc, const QString &key, const QByteArray &value)
{
    return newLine(doc, key.toUtf8() + '=' + value);
}

void setValue(Document &doc, const QString &section, const QString &key, const QString &value)
{
    const QByteArray newValue = value.toUtf8();
    const Range r = findSection(doc, section);
    if (!r.found()) {
        if (!doc.lines.isEmpty() && !doc.lines.last().trimmed().isEmpty())
            doc.lines << newLine(doc, QByteArray());
        doc.lines << newLine(doc, '[' + section.toUtf8() + ']');
        doc.lines << keyLine(doc, key, newValue);
    } else if (const qsizetype at = findKey(doc, r, key); at >= 0) {
        // The key keeps its spelling and the line its layout up to the "=".
        QByteArray &line = doc.lines[at];
        const bool cr = line.endsWith('\r');
        if (cr)
            line.chop(1);
        const qsizetype equals = line.indexOf('=');
        line = (equals < 0 ? line + '=' : line.left(equals + 1)) + newValue;
        if (cr)
            line += '\r';
    } else {
        // After the section's last non-blank line, so that a blank line that
        // separates it from the next section stays where it is.
        qsizetype insertAt = r.end;
        while (insertAt > r.first + 1 && doc.lines[insertAt - 1].trimmed().isEmpty())
            --insertAt;
        doc.lines.insert(insertAt, keyLine(doc, key, newValue));
    }
}

// Every section of that name goes: a second one left behind would bring back
// entries that were meant to be gone. Returns whether any went.
bool removeSections(Document &doc, const QString &section)
{
    bool changed = false;
    for (Range r = findSection(doc, section); r.found(); r = findSection(doc, section)) {
        doc.lines.remove(r.first, r.end - r.first);
        changed = true;
    }
    return changed;
}

} // namespace

IniFile::IniFile(const QString &path) : m_path(path) {}

QStringList IniFile::readSection(const QString &section) const
{
    QStringList keys;
    for (const KeyValue &keyValue : readEntries(section))
        keys << keyValue.first;
    return keys;
}

QList<IniFile::KeyValue> IniFile::readEntries(const QString &section) const
{
    QList<KeyValue> entries;
    for (const NumberedEntry &e : readNumberedEntries(section))
        entries.append({e.key, e.value});
    return entries;
}

QList<IniFile::NumberedEntry> IniFile::readNumberedEntries(const QString &section) const
{
    const Document doc = load(m_path);
    const Range r = findSection(doc, section);
    QList<NumberedEntry> entries;
    if (!r.found())
        return entries;
    QSet<QString> seen; // case-folded keys
    for (qsizetype i = r.first + 1; i < r.end; ++i) {
        // The first line of a key wins, as in readString().
        const auto e = entry(doc.lines[i]);
        if (e && !seen.contains(e->key.toCaseFolded())) {
            seen.insert(e->key.toCaseFolded());
            entries.append({e->key, valueOf(doc.lines[i]), static_cast<int>(i + 1)});
        }
    }
    return entries;
}

QString IniFile::readString(const QString &section, const QString &key,
                            const QString &defaultValue) const
{
    const Document doc = load(m_path);
    const Range r = findSection(doc, section);
    if (!r.found())
        return defaultValue;
    const qsizetype at = findKey(doc, r, key);
    return at < 0 ? defaultValue : valueOf(doc.lines[at]);
}

void IniFile::writeString(const QString &section, const QString &key, const QString &value)
{
    Document doc = load(m_path);
    setValue(doc, section, key, value);
    save(m_path, doc);
}

void IniFile::eraseSection(const QString &section)
{
    Document doc = load(m_path);
    if (removeSections(doc, section))
        save(m_path, doc);
}

void IniFile::replaceSection(const QString &section, const QList<KeyValue> &entries)
{
    Document doc = load(m_path);
    bool changed = removeSections(doc, section);
    if (!entries.isEmpty()) {
        // The new section goes at the end in one block, as writeString() on a
        // file without it would put it. A key given twice (letter case aside)
        // keeps its first place and spelling and takes the last value.
        QList<QByteArray> block;
        block.reserve(entries.size() + 1);
        block << newLine(doc, '[' + section.toUtf8() + ']');
        QHash<QString, qsizetype> lineOfKey; // case-folded key -> line in block
        lineOfKey.reserve(entries.size());
        for (const auto &[key, value] : entries) {
            const QString folded = key.toCaseFolded();
            if (const auto at = lineOfKey.constFind(folded); at != lineOfKey.cend()) {
                const QByteArray &old = block[*at];
                block[*at] = newLine(doc, old.left(old.indexOf('=') + 1) + value.toUtf8());
                continue;
            }
            lineOfKey.insert(folded, block.size());
            block << keyLine(doc, key, value.toUtf8());
        }
        if (!doc.lines.isEmpty() && !doc.lines.last().trimmed().isEmpty())
            doc.lines << newLine(doc, QByteArray());
        doc.lines += block;
        changed = true;
    }
    if (changed)
        save(m_path, doc);
}

std::optional<QString> IniFile::readProblem() const
{
    QFile file;
    switch (RegularFile::open(m_path, file)) {
    case Opened::Ok:
    case Opened::Missing:
        return std::nullopt;
    case Opened::NotRegular:
        return QStringLiteral("Unable to read %1: not a regular file").arg(m_path);
    case Opened::Unreadable:
        break;
    }
    return QStringLiteral("Unable to read %1").arg(m_path);
}

#include "platform/IniFile.h"

#include "platform/AppError.h"

#include <QFile>
#include <QSaveFile>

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

Document load(const QString &path)
{
    Document doc;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // A file that exists but cannot be read must not be replaced by a new one.
        doc.complete = !file.exists();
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
    qsizetype equals; // position of the first "=" in the raw line
};

std::optional<Entry> entry(const QByteArray &line)
{
    const qsizetype equals = line.indexOf('=');
    if (equals < 0)
        return std::nullopt;
    const QByteArray key = line.left(equals).trimmed();
    if (key.isEmpty() || key.startsWith(';'))
        return std::nullopt;
    return Entry{QString::fromUtf8(key), equals};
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
    return QString::fromUtf8(line.mid(line.indexOf('=') + 1).trimmed());
}

void setValue(Document &doc, const QString &section, const QString &key, const QString &value)
{
    const QByteArray newValue = value.toUtf8();
    const Range r = findSection(doc, section);
    if (!r.found()) {
        if (!doc.lines.isEmpty() && !doc.lines.last().trimmed().isEmpty())
            doc.lines << newLine(doc, QByteArray());
        doc.lines << newLine(doc, '[' + section.toUtf8() + ']');
        doc.lines << newLine(doc, key.toUtf8() + '=' + newValue);
    } else if (const qsizetype at = findKey(doc, r, key); at >= 0) {
        // The key keeps its spelling and the line its layout up to the "=".
        QByteArray &line = doc.lines[at];
        const bool cr = line.endsWith('\r');
        line = line.left(line.indexOf('=') + 1) + newValue;
        if (cr)
            line += '\r';
    } else {
        // After the section's last non-blank line, so that a blank line that
        // separates it from the next section stays where it is.
        qsizetype insertAt = r.end;
        while (insertAt > r.first + 1 && doc.lines[insertAt - 1].trimmed().isEmpty())
            --insertAt;
        doc.lines.insert(insertAt, newLine(doc, key.toUtf8() + '=' + newValue));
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
    const Document doc = load(m_path);
    const Range r = findSection(doc, section);
    QList<KeyValue> entries;
    if (!r.found())
        return entries;
    QStringList keys;
    for (qsizetype i = r.first + 1; i < r.end; ++i) {
        // The first line of a key wins, as in readString().
        const auto e = entry(doc.lines[i]);
        if (e && !keys.contains(e->key, Qt::CaseInsensitive)) {
            keys << e->key;
            entries.append({e->key, valueOf(doc.lines[i])});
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
    for (const auto &[key, value] : entries) {
        setValue(doc, section, key, value);
        changed = true;
    }
    if (changed)
        save(m_path, doc);
}

// An initialisation file with the Windows private-profile behaviour that the
// device list needs. Section and key names match without regard to case; LF and
// CRLF files and a UTF-8 byte-order mark are read; a line without "=" is a key
// with an empty value. Only a regular file is read (a FIFO or device of that
// name counts as unreadable, and opening it never blocks); a file that exists
// but cannot be read is never written over. Every change is written to
// the file at once, through a temporary file that is renamed over it, so a crash
// never leaves a half-written file. A write the system refuses throws
// AppError("Unable to write to <path>").
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

class IniFile {
public:
    using KeyValue = std::pair<QString, QString>;
    // A key of a section with its value and the line of the file it stands
    // on (the first line is 1), for messages that point at the line.
    struct NumberedEntry {
        QString key;
        QString value;
        int line = 0;
    };

    explicit IniFile(const QString &path);

    const QString &fileName() const { return m_path; }

    // Key names of the section, in file order (empty when there is none).
    QStringList readSection(const QString &section) const;
    // Keys of the section with their values, in file order, from one read.
    QList<KeyValue> readEntries(const QString &section) const;
    // The same keys, each with its line.
    QList<NumberedEntry> readNumberedEntries(const QString &section) const;
    // The key's value, or defaultValue when the section or key is missing.
    QString readString(const QString &section, const QString &key,
                       const QString &defaultValue = QString()) const;
    void writeString(const QString &section, const QString &key, const QString &value);
    void eraseSection(const QString &section);
    // eraseSection() followed by writeString() for each entry in order, saved
    // once: a refused write leaves the old section in place, never half of the
    // new one or none. Writes nothing when there was no section and no entry.
    // Costs one read and one save whatever the number of entries.
    void replaceSection(const QString &section, const QList<KeyValue> &entries);

    // Why the file, which exists, cannot be read ("Unable to read <path>",
    // with ": not a regular file" for a FIFO, a device or a folder); nullopt
    // when it can be read or does not exist yet.
    std::optional<QString> readProblem() const;

private:
    QString m_path;
};

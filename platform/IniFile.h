// An initialisation file with the Windows private-profile behaviour that the
// device list needs. Section and key names match without regard to case; LF and
// CRLF files and a UTF-8 byte-order mark are read. Every change is written to
// the file at once, through a temporary file that is renamed over it, so a crash
// never leaves a half-written file. A write the system refuses throws
// AppError("Unable to write to <path>").
#pragma once

#include <QString>
#include <QStringList>

class IniFile {
public:
    explicit IniFile(const QString &path);

    const QString &fileName() const { return m_path; }

    // Key names of the section, in file order (empty when there is none).
    QStringList readSection(const QString &section) const;
    // The key's value, or defaultValue when the section or key is missing.
    QString readString(const QString &section, const QString &key,
                       const QString &defaultValue = QString()) const;
    void writeString(const QString &section, const QString &key, const QString &value);
    void eraseSection(const QString &section);

private:
    QString m_path;
};

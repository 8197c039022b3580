// Plain rules of the device search: how the search dialog's texts become scan
// settings, the address split, and the entries and texts a probe makes.
#pragma once

#include <QString>
#include <QStringList>

namespace SearchRules {

// Lowest and highest host number of an all-addresses scan (never 0 or 255).
inline constexpr int kFirstHost = 1;
inline constexpr int kLastHost = 254;

// A device number box, read as hexadecimal ("$" + text); 0 when it is no
// number ("G1", a text with a blank position).
int clockIdFromText(const QString &text);
// The time-out box: blanks and control characters around the text removed,
// then decimal; 100 when no number.
int timeoutFromText(const QString &text);
// A port item such as "COM10": the text after its first three characters,
// decimal; 1 when no number (also for items of three characters or fewer).
int portNumberFromItem(const QString &item);
// The item at index, empty when index is outside the list.
QString itemAt(const QStringList &items, int index);
// Baud rate and TCP port boxes, decimal; 9600 and 8000 when no number.
int baudRateFromText(const QString &text);
int tcpPortFromText(const QString &text);

// The address split: three fields, each the text before the next dot of the
// remainder (a remainder without a dot gives an empty field and keeps its
// text); base = field1.field2.field3, host = what remains.
struct AddressSplit {
    QString base;
    QString host;
};
AddressSplit splitAddress(const QString &address);
// The host part as a decimal number; 1 when no number.
int hostNumberFromText(const QString &host);
// base + "." + host in decimal.
QString hostAddress(const QString &base, int host);

// True when every character of an address is plain ASCII: only such a text
// goes to the library, whose addresses are bytes.
bool isPlainAscii(const QString &address);
// Why Start refuses an address that is not.
QString addressRefusedText(const QString &address);

// Device entries a probe adds: "0A,COM3,9600" and "01,192.168.23.232,8000".
QString serialEntry(int clockId, int port, int baudRate);
QString netEntry(int clockId, const QString &address, int tcpPort);

// The progress strip during a probe.
QString serialProgressText(int port, int clockId);
QString netProgressText(const QString &address, int tcpPort, int clockId);

// The end of a complete scan: the notice without finds, the question with.
QString nothingFoundText();
QString foundQuestionText(int total);

// The port list text as items: a line ends at LF, CR or CR LF; the final line
// end yields no empty item.
QStringList portItems(const QString &listText);

} // namespace SearchRules

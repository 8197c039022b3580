/*
 * Turns the texts of the search dialog into numbers and addresses for the scan workers, and builds
 * the device entries and messages they hand back. A text that gives no number falls back to a
 * fixed default, so a scan always has a value to go on with. splitAddress and hostAddress belong
 * together: the first cuts off the host part, the second puts a new host number behind the same
 * base. The functions keep no state of their own; results depend on the arguments.
 */
#include "search/SearchRules.h"

#include "device/Batch.h"
#include "platform/Convert.h"

#include <algorithm>

namespace SearchRules {

namespace {

constexpr int kDefaultTimeoutMs = 100;
constexpr int kDefaultPort = 1;
constexpr int kDefaultBaudRate = 9600;
constexpr int kDefaultTcpPort = 8000;
constexpr int kDefaultHost = 1;

// Blanks and control characters: every character up to the blank.
QString trimControls(const QString &text)
{
    // Blanks inside the text stay. In a text of blanks only, begin reaches end, the second loop
    // does not run and the result is empty, so timeoutFromText gives 100.
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).unicode() <= u' ')
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= u' ')
        --end;
    return text.mid(begin, end - begin);
}

// Takes the text before the first dot of rest as a field and drops it and the
// dot from rest; without a dot the field is empty and rest stays.
QString takeField(QString &rest)
{
    const qsizetype dot = rest.indexOf(u'.');
    if (dot < 0)
        return QString();
    const QString field = rest.left(dot);
    rest.remove(0, dot + 1);
    return field;
}

} // namespace

int clockIdFromText(const QString &text) { return Convert::tryHex(text).value_or(0); }

int timeoutFromText(const QString &text) { return Convert::decimalOr(trimControls(text), kDefaultTimeoutMs); }

int portNumberFromItem(const QString &item) { return Convert::decimalOr(item.mid(3), kDefaultPort); }

QString itemAt(const QStringList &items, int index)
{
    // A selectedPort of -1 lands here; its empty item then becomes port 1 in portNumberFromItem.
    return (index >= 0 && index < items.size()) ? items.at(index) : QString();
}

int baudRateFromText(const QString &text) { return Convert::decimalOr(text, kDefaultBaudRate); }

int tcpPortFromText(const QString &text) { return Convert::decimalOr(text, kDefaultTcpPort); }

AddressSplit splitAddress(const QString &address)
{
    QString rest = address;
    const QString a = takeField(rest);
    const QString b = takeField(rest);
    const QString c = takeField(rest);
    return {a + u'.' + b + u'.' + c, rest};
}

int hostNumberFromText(const QString &host) { return Convert::decimalOr(host, kDefaultHost); }

QString hostAddress(const QString &base, int host) { return base + u'.' + QString::number(host); }

bool isPlainAscii(const QString &address)
{
    return std::all_of(address.cbegin(), address.cend(), [](QChar c) { return c.unicode() < 0x80; });
}

QString addressRefusedText(const QString &address)
{
    return QStringLiteral("IP地址“%1”含有非ASCII字符，不能搜索").arg(address);
}

QString serialEntry(int clockId, int port, int baudRate)
{
    return QStringLiteral("%1,COM%2,%3").arg(clockIdHex(clockId)).arg(port).arg(baudRate);
}

QString netEntry(int clockId, const QString &address, int tcpPort)
{
    return QStringLiteral("%1,%2,%3").arg(clockIdHex(clockId), address).arg(tcpPort);
}

QString serialProgressText(int port, int clockId)
{
    return QStringLiteral("正在联接\"COM%1\"-\"%2\",请稍候......").arg(port).arg(clockIdHex(clockId));
}

QString netProgressText(const QString &address, int tcpPort, int clockId)
{
    return QStringLiteral("正在联接\"%1\"-\"%2\"-\"%3\",请稍候......")
        .arg(address)
        .arg(tcpPort)
        .arg(clockIdHex(clockId));
}

QString nothingFoundText() { return QStringLiteral("没有找到设备. "); }

QString foundQuestionText(int total) { return QStringLiteral("找到%1个设备, 是否加入设备列表? ").arg(total); }

QStringList portItems(const QString &listText)
{
    QString text = listText;
    // CR LF must go first: replacing CR alone before it would make two line ends and an empty
    // item.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    QStringList items = text.split(u'\n');
    // "COM1\nCOM3\n" splits into three parts, the last one empty. An empty text splits into one
    // empty part and so ends as an empty list.
    if (!items.isEmpty() && items.last().isEmpty())
        items.removeLast();
    return items;
}

} // namespace SearchRules

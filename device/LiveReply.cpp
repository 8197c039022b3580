// The live reply's fields, counted from both ends around the card.
#include "device/LiveReply.h"

#include "platform/Cp936.h"

#include <QStringList>

#include <algorithm>
#include <cstring>
#include <optional>

namespace {

std::optional<int32_t> number(const QString &text, int base)
{
    bool ok = false;
    const int value = text.toInt(&ok, base);
    return ok && !text.isEmpty() && !text.front().isSpace() && !text.back().isSpace()
               ? std::optional<int32_t>(value)
               : std::nullopt;
}

} // namespace

LiveReply readLiveReply(const char *buffer, std::size_t size)
{
    LiveReply r;
    const std::size_t length = strnlen(buffer, size);
    // The library's "none" is "0"; an empty text is taken as none as well.
    if (length == 0 || buffer[0] == '0')
        return r;
    r.text = Cp936::decode(std::string_view(buffer, length));
    r.kind = LiveReply::Kind::Unreadable;
    const QStringList f = r.text.split(QLatin1Char(','));
    constexpr qsizetype kFields = 7;
    if (f.size() < kFields || f.front() != QLatin1String("1"))
        return r;
    const qsizetype n = f.size();
    const auto clockId = number(f[1], 16);
    const auto flag = number(f[n - 3], 10);
    const auto amount = number(f[n - 2], 10);
    const auto balance = number(f[n - 1], 10);
    const QString &time = f[n - 4];
    const bool timeDigits = time.size() == 14 && std::all_of(time.begin(), time.end(),
                                                             [](QChar c) { return c >= u'0' && c <= u'9'; });
    if (!clockId || !flag || !amount || !balance || !timeDigits)
        return r;
    r.kind = LiveReply::Kind::Swipe;
    r.clockId = *clockId;
    r.card = f.mid(2, n - kFields + 1).join(QLatin1Char(','));
    r.time = time;
    r.flag = *flag;
    r.amount = *amount;
    r.balance = *balance;
    return r;
}

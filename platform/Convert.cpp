#include "platform/Convert.h"

#include "platform/AppError.h"

#include <cstdint>
#include <limits>

namespace {

int digitValue(QChar c, int base)
{
    const char16_t u = c.unicode();
    int v = -1;
    // Only ASCII digits: QChar::isDigit() would also take other scripts' digits.
    if (u >= u'0' && u <= u'9')
        v = u - u'0';
    else if (u >= u'a' && u <= u'f')
        v = u - u'a' + 10;
    else if (u >= u'A' && u <= u'F')
        v = u - u'A' + 10;
    // Letters count 10 or more, so base 10 turns them down here; the -1 of an unknown character
    // passes through unchanged.
    return v < base ? v : -1;
}

// Accumulates digits into an unsigned 64-bit value; stops early once past limit
// so long texts of zeros or digits cannot overflow the accumulator.
std::optional<uint64_t> digitsValue(QStringView digits, int base, uint64_t limit)
{
    if (digits.isEmpty())
        return std::nullopt;
    uint64_t value = 0;
    for (QChar c : digits) {
        const int d = digitValue(c, base);
        if (d < 0)
            return std::nullopt;
        // The callers' limits fit 32 bits, so value is at most 0xFFFFFFFF before this step, and 16
        // times that plus 15 stays well within 64 bits.
        value = value * uint64_t(base) + uint64_t(d);
        if (value > limit)
            return std::nullopt;
    }
    return value;
}

QString notAnInteger(const QString &shownText)
{
    return QStringLiteral("'%1' is not a valid integer value").arg(shownText);
}

} // namespace

namespace Convert {

std::optional<int> tryInteger(QStringView text)
{
    QStringView rest = text;
    while (!rest.isEmpty() && rest.front() == u' ')
        rest = rest.mid(1);
    bool negative = false;
    if (!rest.isEmpty() && (rest.front() == u'-' || rest.front() == u'+')) {
        negative = rest.front() == u'-';
        rest = rest.mid(1);
    }
    int base = 10;
    if (rest.startsWith(u'$')) {
        base = 16;
        rest = rest.mid(1);
    } else if (rest.startsWith(u"0x") || rest.startsWith(u"0X")) {
        base = 16;
        rest = rest.mid(2);
    }
    if (base == 16) {
        // Hexadecimal fills all 32 bits; a sign negates the 32-bit value.
        const auto value = digitsValue(rest, 16, std::numeric_limits<uint32_t>::max());
        if (!value)
            return std::nullopt;
        const uint32_t bits = uint32_t(*value);
        // "-$1" gives 0u - 1 = 0xFFFFFFFF, which is -1 as an int; "-$FFFFFFFF" gives 1.
        return int(negative ? 0u - bits : bits);
    }
    // The negative side reaches one further: "-2147483648" is accepted, "2147483648" is not.
    const uint64_t limit = negative ? uint64_t(std::numeric_limits<int>::max()) + 1
                                    : uint64_t(std::numeric_limits<int>::max());
    const auto value = digitsValue(rest, 10, limit);
    if (!value)
        return std::nullopt;
    // Negation happens in 64 bits because 2147483648 does not fit an int until it is negative.
    return negative ? int(-int64_t(*value)) : int(*value);
}

std::optional<int> tryDecimal(const QString &text) { return tryInteger(text); }

std::optional<int> tryHex(const QString &text) { return tryInteger(QString(QLatin1Char('$') + text)); }

int decimalOrThrow(const QString &text)
{
    if (const auto v = tryDecimal(text))
        return *v;
    throw AppError(notAnInteger(text));
}

int hexOrThrow(const QString &text)
{
    if (const auto v = tryHex(text))
        return *v;
    throw AppError(notAnInteger(QLatin1Char('$') + text));
}

int decimalOr(const QString &text, int fallback) { return tryDecimal(text).value_or(fallback); }

std::optional<std::chrono::milliseconds> tryDuration(QStringView text)
{
    const QStringView trimmed = text.trimmed();
    struct Unit {
        QStringView suffix;
        int64_t ms;
    };
    // "ms" before "s" and "m", which it ends and starts with.
    static constexpr Unit kUnits[] = {
        {u"ms", 1}, {u"s", 1000}, {u"m", 60 * 1000}, {u"h", 3600 * 1000}, {u"d", 24 * 3600 * 1000}};
    QStringView digits = trimmed;
    int64_t unit = 1000;
    for (const Unit &u : kUnits) {
        if (trimmed.endsWith(u.suffix)) {
            digits = trimmed.chopped(u.suffix.size());
            unit = u.ms;
            break;
        }
    }
    const auto count = digitsValue(digits, 10, uint64_t(std::numeric_limits<int64_t>::max() / unit));
    if (!count)
        return std::nullopt;
    return std::chrono::milliseconds(int64_t(*count) * unit);
}

} // namespace Convert

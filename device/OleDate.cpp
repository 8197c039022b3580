#include "device/OleDate.h"

#include <cmath>

namespace {

constexpr qint64 kMsecsPerDay = 24LL * 60 * 60 * 1000;

QDate epoch() { return QDate(1899, 12, 30); }

} // namespace

namespace OleDate {

double fromDateTime(const QDateTime &dateTime)
{
    const QDateTime local = dateTime.toLocalTime();
    const qint64 days = epoch().daysTo(local.date());
    const double fraction = static_cast<double>(local.time().msecsSinceStartOfDay()) / kMsecsPerDay;
    return days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
}

QDateTime toDateTime(double oleDate)
{
    // QDate spans far more than this; the bound keeps the casts defined.
    constexpr double kLimit = 1e9;
    if (!std::isfinite(oleDate) || std::fabs(oleDate) > kLimit)
        return {};
    double whole = std::trunc(oleDate);
    qint64 msecs = std::llround(std::fabs(oleDate - whole) * kMsecsPerDay);
    if (msecs >= kMsecsPerDay) {
        // Rounding reached midnight: the next day, which is forwards in time
        // on either side of the epoch.
        msecs -= kMsecsPerDay;
        whole += 1;
    }
    const QDate date = epoch().addDays(static_cast<qint64>(whole));
    if (!date.isValid())
        return {};
    return QDateTime(date, QTime::fromMSecsSinceStartOfDay(static_cast<int>(msecs)));
}

QString format(double oleDate)
{
    const QDateTime dateTime = toDateTime(oleDate);
    if (!dateTime.isValid())
        return {};
    return dateTime.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

} // namespace OleDate

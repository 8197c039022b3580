#include "rights/CardTexts.h"

namespace CardTexts {

QString padPassword(const QString &typed, int width)
{
    return (typed + QString(width, QLatin1Char('F'))).left(width);
}

int registrationType(int kind)
{
    switch (kind) {
    case DoorAccess:
    case Attendance:
    case BlackList:
        return kind;
    case SuperUser:
        return 6;
    default:
        return -1;
    }
}

QString registrationText(int kind, const CardFields &f)
{
    switch (kind) {
    case DoorAccess:
        return f.card + u',' + padPassword(f.password, 6) + u',' + padPassword(f.duressPassword, 4) +
               u',' + QString::asprintf("%.2d", f.right) + u',' + f.readers;
    case Attendance:
        return f.card + u',' + f.name;
    case BlackList:
        return f.card;
    case SuperUser:
        return QString::asprintf("%.2d", f.right) + u',' + padPassword(f.password, 8) + u',' +
               padPassword(f.duressPassword, 8) + u',' + f.readers;
    default:
        return {};
    }
}

QString rangeText(const QString &first, const QString &last) { return first + u',' + last; }

QueryKey queryKey(int item, const QString &typed)
{
    if (queryTakesKey(item))
        return {item, typed};
    return {4, QString::number(item - 4)};
}

} // namespace CardTexts

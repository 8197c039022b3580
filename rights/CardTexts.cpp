// The card page's texts and the limits of its fields.
#include "rights/CardTexts.h"

namespace CardTexts {

QString padPassword(const QString &typed, int width)
{
    // Adding width fill characters before cutting saves a length test: "9071" becomes "9071FFFFFF"
    // and then "9071FF". A longer password loses its end.
    return (typed + QString(width, QLatin1Char('F'))).left(width);
}

int passwordWidth(int kind, bool duress)
{
    // Both passwords of a super user have the same width, so duress plays no part.
    if (kind == SuperUser)
        return 8;
    return duress ? 4 : 6;
}

int registrationType(int kind)
{
    switch (kind) {
    case DoorAccess:
    case Attendance:
    case BlackList: return kind;
    case SuperUser: return 6;
    default: return -1;
    }
}

QString registrationText(int kind, const CardFields &f)
{
    switch (kind) {
    case DoorAccess:
        return f.card + u',' + padPassword(f.password, passwordWidth(kind, false)) + u',' +
               padPassword(f.duressPassword, passwordWidth(kind, true)) + u',' +
               QString::asprintf("%.2d", f.right) + u',' + f.readers;
    case Attendance: return f.card + u',' + f.name;
    case BlackList: return f.card;
    case SuperUser:
        // The number stands first, where the other kinds have the card, and has at least two
        // digits: 7 becomes "07".
        return QString::asprintf("%.2d", f.right) + u',' +
               padPassword(f.password, passwordWidth(kind, false)) + u',' +
               padPassword(f.duressPassword, passwordWidth(kind, true)) + u',' + f.readers;
    default: return {};
    }
}

QString rangeText(const QString &first, const QString &last) { return first + u',' + last; }

QueryKey queryKey(int item, const QString &typed)
{
    if (queryTakesKey(item))
        return {item, typed};
    // The counts share type 4 and differ in the key: item 4 gives "0", item 7 gives "3".
    return {4, QString::number(item - 4)};
}

} // namespace CardTexts

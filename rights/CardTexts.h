// The texts the card registration page hands to the device library: the
// registration text of each kind with its type number, the range text and the
// query keys.
#pragma once

#include <QString>

namespace CardTexts {

// The kinds of the page's "类型" group, in its order.
enum Kind { DoorAccess = 0, Attendance = 1, BlackList = 2, SuperUser = 3, Range = 4 };

// The single-card fields as the page holds them.
struct CardFields {
    QString card;           // 卡号
    QString name;           // 姓名
    QString password;       // 身份验证密码
    QString duressPassword; // 胁迫身份验证密码
    int right = 1;          // 权限, or the super-user number for kind 3
    QString readers;        // 读卡器编码
};

// The limits of the page's fields, which every card list sent by clockctl is
// held to as well.
inline constexpr int kCardMaxLength = 10; // 卡号, 开始卡号, 结束卡号 and the query key
inline constexpr int kRightMax = 99;      // 权限, and the super-user number (编号)
inline constexpr int kRightMaxChars = 2;
// How many characters a password takes in the registration text of kind:
// door cards 6 (身份验证密码) and 4 (胁迫身份验证密码), super users 8 and 8.
// The page's fields take 6 and 4 characters for either kind.
int passwordWidth(int kind, bool duress);

// The password filled up on the right with F to width characters and cut to
// width: "9071" -> "9071FF" for width 6, "" -> "FFFF" for width 4.
QString padPassword(const QString &typed, int width);

// The type number a registration of kind travels with: kinds 0 to 2 their own
// number, super users 6 (deletion names them 3). -1 for the range kind, whose
// buttons carry their own type numbers.
int registrationType(int kind);
// The registration text of kind 0 to 3; empty for any other kind.
QString registrationText(int kind, const CardFields &fields);
// A range "first,last", sent with the clicked button's type number 3, 4 or 5.
QString rangeText(const QString &first, const QString &last);

// The query of one "查询" item: items 0 to 3 ask for one card or super user
// by the typed key, items 4 to 7 for the counts with the keys "0" to "3".
struct QueryKey {
    int type = 0;
    QString key;
    bool operator==(const QueryKey &) const = default;
};
QueryKey queryKey(int item, const QString &typed);
// Whether the item asks by a typed key (and so shows the key field).
inline bool queryTakesKey(int item) { return item >= 0 && item <= 3; }

} // namespace CardTexts

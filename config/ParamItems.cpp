/*
 * Holds the tables of terminal parameters and turns their texts into bytes for sending.
 * encodeItemText first asks firstNonGb2312 for a character outside the set, then encodes and
 * measures the result; refusedLine turns a recorded problem into the line for the user. The time
 * parameters travel as one string without separators, cut and joined by the widths in timeFigures.
 */
#include "config/ParamItems.h"

#include "platform/Cp936.h"

#include <iconv.h>

namespace ParamItems {

const std::array<Item, 9> &items()
{
    static const std::array<Item, 9> table = {{
        {1, "SerialNumber", QStringLiteral("产品序列号信息"), "Edit14", 16},
        {2, "StartupMaker", QStringLiteral("开机制造商显示"), "Edit15", 16},
        {3, "StartupModel", QStringLiteral("开机产品型号信息"), "Edit16", 16},
        {4, "StartupProduct", QStringLiteral("开机产品名称信息"), "Edit17", 16},
        {5, "IdleText", QStringLiteral("待机状态用户信息"), "Edit18", 16},
        {6, "SwipeText", QStringLiteral("正常刷卡信息显示"), "Edit19", 16},
        {7, "DoorSwipeText", QStringLiteral("门禁正常刷卡提示"), "Edit20", 16},
        {11, "BlockKeyGroup", QStringLiteral("数据存贮区块密组"), "Edit22", 0},
        {kTimeParams, "TimeParams", QStringLiteral("机具时间参数等"), "GroupBox10", 0},
    }};
    return table;
}

const std::array<TimeFigure, 4> &timeFigures()
{
    static const std::array<TimeFigure, 4> table = {{
        {QStringLiteral("显示卡号长度"), "Edit23", QStringLiteral("(2位)"), 2},
        {QStringLiteral("数据处理卡号长度"), "Edit24", QStringLiteral("(2位)"), 2},
        {QStringLiteral("刷卡间隔"), "Edit25", QStringLiteral("(2位)"), 2},
        {QStringLiteral("重复刷卡间隔"), "Edit26", QStringLiteral("(4位)"), 4},
    }};
    return table;
}

// Returns one entry for each figure: "0810051234" gives 08, 10, 05 and 1234. A short answer leaves
// the last figures short or empty, and characters past the tenth are ignored.
QStringList splitTimeParams(const QString &answer)
{
    QStringList figures;
    qsizetype at = 0;
    for (const TimeFigure &figure : timeFigures()) {
        figures << answer.mid(at, figure.characters);
        at += figure.characters;
    }
    return figures;
}

// Nothing is padded here, so each figure must already have its full width: 08, 10, 5, 1234 would
// join to "081051234" and split again as 08, 10, 51, 234.
QString joinTimeParams(const QStringList &figures) { return figures.join(QString()); }

// Returns the first character that has no GB2312 form, or an empty string when there is none.
// Characters are converted one at a time so that the culprit can be named, a surrogate pair
// counting as one.
QString firstNonGb2312(const QString &text)
{
    iconv_t cd = iconv_open("GB2312", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return text.left(1); // no converter: nothing can be shown to be GB2312
    QString found;
    for (qsizetype i = 0; i < text.size() && found.isEmpty();) {
        const qsizetype width = text.at(i).isHighSurrogate() && i + 1 < text.size() &&
                                        text.at(i + 1).isLowSurrogate()
                                    ? 2
                                    : 1;
        const QString character = text.mid(i, width);
        i += width;
        QByteArray utf8 = character.toUtf8();
        char out[8];
        char *src = utf8.data();
        std::size_t srcLeft = static_cast<std::size_t>(utf8.size());
        char *dst = out;
        std::size_t dstLeft = sizeof out;
        const QChar first = character.at(0);
        // A zero character would end a C string early, and toUtf8 would replace a lone surrogate,
        // hiding it from iconv; both are refused before the conversion.
        bool ok = first != QChar(0) && (width == 2 || !first.isSurrogate());
        if (ok)
            ok = iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<std::size_t>(-1) &&
                 srcLeft == 0;
        if (!ok) {
            found = character;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    iconv_close(cd);
    return found;
}

ItemText encodeItemText(const QString &text, int limitBytes)
{
    ItemText result;
    result.offending = firstNonGb2312(text);
    // Both tests are needed: code page 936 holds many characters that GB2312 lacks, so encoding
    // alone would let them through.
    if (!result.offending.isEmpty() || !Cp936::encode(text, result.bytes)) {
        result.problem = ItemText::Problem::NotGb2312;
        result.bytes.clear();
        return result;
    }
    // Limits count bytes, not characters: with a limit of 16, eight Chinese characters fit and
    // nine make 18. A limit of 0 leaves only kBlockBytes. The bytes are kept here because
    // refusedLine reports their number.
    if (limitBytes > 0 && result.bytes.size() > static_cast<std::size_t>(limitBytes))
        result.problem = ItemText::Problem::LongerThanField;
    else if (result.bytes.size() > static_cast<std::size_t>(kBlockBytes))
        result.problem = ItemText::Problem::LongerThanBlock;
    return result;
}

// Meant for a text with a problem; for None the reason stays empty.
QString refusedLine(const Item &item, const ItemText &text)
{
    QString why;
    switch (text.problem) {
    case ItemText::Problem::NotGb2312:
        why = text.offending == QString(QChar(0))
                  ? QStringLiteral("“%1”含有空字符，不能发送").arg(item.label)
                  : QStringLiteral("“%1”含有不能用GB2312表示的字符“%2”").arg(item.label, text.offending);
        break;
    case ItemText::Problem::LongerThanField:
        why = QStringLiteral("“%1”有%2字节，最多%3字节（%4个汉字，%3个英文字母）")
                  .arg(item.label)
                  .arg(text.bytes.size())
                  .arg(item.limitBytes)
                  .arg(item.limitBytes / 2);
        break;
    case ItemText::Problem::LongerThanBlock:
        why = QStringLiteral("“%1”有%2字节，最多%3字节")
                  .arg(item.label)
                  .arg(text.bytes.size())
                  .arg(kBlockBytes);
        break;
    case ItemText::Problem::None:
        break;
    }
    return QStringLiteral("第 %1 号未设置：%2").arg(item.number).arg(why);
}

} // namespace ParamItems

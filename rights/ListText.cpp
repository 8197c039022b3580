/*
 * Turns a text into code page 936 bytes or a refusal message; bytesOrThrow wraps toDevice, so both
 * apply the same checks.
 */
#include "rights/ListText.h"

#include "device/Halvex.h"
#include "platform/AppError.h"
#include "platform/Cp936.h"

namespace ListText {

std::optional<QString> toDevice(const QString &text, std::string &out)
{
    std::string bytes;
    if (!Cp936::encode(text, bytes))
        return QStringLiteral("'%1' 含有不能转换为GB2312的字符").arg(text);
    if (bytes.size() > HX_LIST_TEXT_MAX)
        return QStringLiteral("内容太长（%1 字节），设备最多接收 %2 字节").arg(bytes.size()).arg(int(HX_LIST_TEXT_MAX));
    // Written only after both checks, so a refused text leaves out untouched.
    out = std::move(bytes);
    return std::nullopt;
}

std::string bytesOrThrow(const QString &text)
{
    std::string bytes;
    if (const std::optional<QString> refusal = toDevice(text, bytes))
        throw AppError(*refusal);
    return bytes;
}

} // namespace ListText

/*
 * Turns a device library result code into status text; each format has one %d that asprintf fills
 * with the code.
 */
#include "device/ResultCode.h"

QString resultCodeText(int code)
{
    const char *format = "其它错误,%d";
    switch (code) {
    case 0:
        format = "操作成功,%d";
        break;
    case 1:
        format = "操作失败,%d";
        break;
    case 2:
        format = "参数错误,%d";
        break;
    default:
        break;
    }
    return QString::asprintf(format, code);
}

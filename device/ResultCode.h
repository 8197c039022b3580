// The status line text for a device library result code.
#pragma once

#include <QString>

// "操作成功,0" for 0, "操作失败,1", "参数错误,2", "其它错误,<code>" otherwise.
QString resultCodeText(int code);

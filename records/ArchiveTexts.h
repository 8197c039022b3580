// What the record page says about the archive: how many records a download
// took and stored, what became of a clear, and one terminal's "清记录".
#pragma once

#include "archive/Collection.h"
#include "archive/RecordArchive.h"

#include <QString>

#include <cstdint>

namespace ArchiveTexts {

// "取出12条，新存10条，已存2条".
QString figures(int64_t taken, int64_t storedNew, int64_t alreadyStored);
// "取出12条，记录没有存入存档（reason），机内记录不清除": a download whose
// records could not all be stored.
QString notStored(int64_t taken, const QString &reason);
// "正在存入存档：第 12/100 条记录...": the download is over and its records
// are still being stored.
QString storingText(int64_t stored, int64_t taken);
// The archive could not be opened for "清记录": no terminal is contacted.
QString notOpenedForClear(const QString &reason);
// What became of the clear after "是": "已清除", or what went wrong.
QString clearOutcome(Archive::ClearOutcome outcome);
// "批读记录中断（连续读取失败）": a batch download that gave up.
QString batchGaveUp();
// One terminal's "清记录", beginning "0A机清记录": "完毕" only when every record
// taken is stored and the clear was confirmed (or there was nothing to clear).
// stopped: the user ended the download.
QString collected(int32_t clockId, const Archive::CollectResult &result, bool stopped);

} // namespace ArchiveTexts

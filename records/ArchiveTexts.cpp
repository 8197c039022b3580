/*
 * Words the results of storing and clearing records as Chinese texts for the user. collected()
 * builds the full sentence for one terminal from the shared parts: figures() for the counts and
 * clearTail() for what became of the records in the machine. The functions keep no state.
 */
#include "records/ArchiveTexts.h"

#include "device/Batch.h"
#include "records/RecordRows.h"

namespace ArchiveTexts {
namespace {

// The clear's outcome as the tail of a "清记录" failure text.
QString clearTail(Archive::ClearOutcome outcome)
{
    // NotSent adds nothing, while Confirmed adds "，机内记录已清除".
    return outcome == Archive::ClearOutcome::NotSent ? QString()
                                                     : QStringLiteral("，") + clearOutcome(outcome);
}

} // namespace

QString figures(int64_t taken, int64_t storedNew, int64_t alreadyStored)
{
    return QStringLiteral("取出%1条，新存%2条，已存%3条").arg(taken).arg(storedNew).arg(alreadyStored);
}

QString notStored(int64_t taken, const QString &reason)
{
    // The number goes in first, so a "%1" inside the reason is not taken for a placeholder.
    return QStringLiteral("取出%1条，记录没有存入存档（%2），机内记录不清除").arg(taken).arg(reason);
}

QString storingText(int64_t stored, int64_t taken)
{
    return QStringLiteral("正在存入存档：第 %1/%2 条记录...").arg(stored).arg(taken);
}

QString notOpenedForClear(const QString &reason)
{
    return QStringLiteral("存档打不开（%1），没有清除任何记录").arg(reason);
}

QString clearOutcome(Archive::ClearOutcome outcome)
{
    switch (outcome) {
    case Archive::ClearOutcome::Confirmed: return QStringLiteral("机内记录已清除");
    case Archive::ClearOutcome::Unconfirmed: return QStringLiteral("清记录未得到确认（记录已存档）");
    case Archive::ClearOutcome::Refused: return QStringLiteral("机器拒绝清记录（记录已存档）");
    case Archive::ClearOutcome::NotSent: break;
    }
    // NotSent ends here, as would a value outside the enum.
    return QStringLiteral("机内记录没有清除");
}

QString batchGaveUp() { return QStringLiteral("批读记录中断（连续读取失败）"); }

QString collected(int32_t clockId, const Archive::CollectResult &r, bool stopped)
{
    using Archive::Collected;
    const QString id = clockIdHex(clockId);
    const QString taken = figures(r.taken, r.storedNew, r.alreadyStored);
    switch (r.result) {
    case Collected::Done:
        // Tested before the empty case, so a stopped run that took nothing reports 取出0条 instead of
        // claiming that the machine holds no records.
        if (stopped)
            return id + QStringLiteral("机清记录中止：") + taken + clearTail(r.clear) +
                   QStringLiteral("，其余留在机内");
        if (r.taken == 0)
            return id + QStringLiteral("机清记录完毕：机内没有记录");
        return id + QStringLiteral("机清记录完毕：") + taken;
    case Collected::ArchiveBusy:
    // Both cases share one text; only r.error tells them apart.
    case Collected::ArchiveFailed:
        return id + QStringLiteral("机清记录失败：存档不能开始（%1），没有清除").arg(r.error);
    case Collected::StoreFailed:
        // Gives only the number taken, not the stored counts of figures().
        return id +
               QStringLiteral("机清记录失败：存档失败（%1），取出%2条，没有清除").arg(r.error).arg(r.taken);
    case Collected::DownloadFailed:
        // The terminal's id appears twice: at the start, and in the brackets before the read
        // error.
        return id + QStringLiteral("机清记录失败：读记录中断（") + id +
               RecordRows::readAllErrorText(r.download) + QStringLiteral("），") + taken + clearTail(r.clear);
    case Collected::Damaged:
        return id + QStringLiteral("机清记录失败：记录校验错误，出错的记录及其后的留在机内；") + taken +
               clearTail(r.clear);
    case Collected::ClearNotConfirmed:
        // Spells out the missing answer itself, so clearTail() is not added.
        return id + QStringLiteral("机清记录未确认：") + taken +
               QStringLiteral("，记录已存档，清记录的回答没有收到");
    }
    // Reached only by a result that no case names; without a default label, compilers can warn
    // about a new enumerator left out above.
    return id + QStringLiteral("机清记录失败");
}

} // namespace ArchiveTexts

// The page "时间段与权限": collecting the segment lines of one table, sending
// the table, reading one back into the list and deleting one, on the current
// device FClock.
#include "app/MainU.h"

#include "device/Halvex.h"
#include "device/OpenedClock.h"
#include "platform/Cp936.h"
#include "platform/Dialogs.h"
#include "platform/RadioGroup.h"
#include "rights/ListText.h"
#include "rights/SegmentPageForm.h"
#include "rights/SegmentTexts.h"

#include <QListWidget>
#include <QPushButton>

#include <vector>

void TfrmMain::setupSegmentPage()
{
    segmentPage = new SegmentPageForm(tabSheet(6));
    auto guarded = [this](void (TfrmMain::*handler)()) {
        return [this, handler] { runGuarded([this, handler] { (this->*handler)(); }); };
    };
    // The kind only changes what the page shows: it takes effect at once, also
    // while a read-all or the real-time loop holds the device.
    connect(segmentPage->RadioGroup1, &RadioGroup::clicked, this, [this] { RadioGroup1Click(); });
    // Adding a line only fills the list on the page.
    connect(segmentPage->Button9, &QPushButton::clicked, this,
            [this] { runLocal([this] { Button9Click(); }); });
    connect(segmentPage->Button10, &QPushButton::clicked, this, guarded(&TfrmMain::Button10Click));
    connect(segmentPage->Button11, &QPushButton::clicked, this, guarded(&TfrmMain::Button11Click));
    connect(segmentPage->Button12, &QPushButton::clicked, this, guarded(&TfrmMain::Button12Click));
}

void TfrmMain::RadioGroup1Click()
{
    // Lines of two kinds must never travel together.
    segmentPage->ListBox1->clear();
    segmentPage->showKind(segmentPage->RadioGroup1->itemIndex());
}

void TfrmMain::Button9Click()
{
    const int kind = segmentPage->RadioGroup1->itemIndex();
    if (segmentPage->ListBox1->count() >= SegmentTexts::lineLimit(kind)) {
        Dialogs::information(this, SegmentTexts::limitMessage(kind));
        return;
    }
    segmentPage->ListBox1->addItem(SegmentTexts::line(kind, segmentPage->fields()));
}

void TfrmMain::Button10Click()
{
    QListWidget *list = segmentPage->ListBox1;
    if (list->count() == 0) {
        Dialogs::information(this, QStringLiteral("请添加时间段！"));
        return;
    }
    QStringList lines;
    for (int row = 0; row < list->count(); ++row)
        lines << list->item(row)->text();
    const int kind = segmentPage->RadioGroup1->itemIndex();
    const std::string text =
        ListText::bytesOrThrow(SegmentTexts::segmentText(kind, segmentPage->fields(), lines));

    OpenedClock clock(FClock);
    if (!clock)
        return;
    ShowResultCode(hx().SetTimerAndRight(FClock.Handle, kind, text.c_str()));
}

void TfrmMain::Button11Click()
{
    const int kind = segmentPage->RadioGroup1->itemIndex();
    const std::string key = ListText::bytesOrThrow(SegmentTexts::key(kind, segmentPage->fields()));

    OpenedClock clock(FClock);
    if (!clock)
        return;
    // A whole table (96 lines) is longer than the usual reply buffer; this one
    // holds any reply the library can deliver, so nothing is ever cut.
    std::vector<char> reply(HX_LIST_REPLY_SIZE, '\0');
    const int32_t result = hx().ReadTimerAndRight(FClock.Handle, kind, key.c_str(), reply.data());
    ShowResultCode(result);
    if (result == 0)
        segmentPage->ListBox1->addItem(Cp936::decodeField(reply.data(), reply.size()));
}

void TfrmMain::Button12Click()
{
    const int kind = segmentPage->RadioGroup1->itemIndex();
    const std::string key = ListText::bytesOrThrow(SegmentTexts::key(kind, segmentPage->fields()));

    OpenedClock clock(FClock);
    if (!clock)
        return;
    ShowResultCode(hx().DelTimerAndRight(FClock.Handle, kind, key.c_str()));
}

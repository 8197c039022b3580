// The page "授权卡登记": registering single cards of four kinds and ranges of
// cards, deleting the cards of a kind, and querying a card or the counts, each
// on the current device FClock.
#include "app/MainU.h"

#include "device/Halvex.h"
#include "device/OpenedClock.h"
#include "platform/Cp936.h"
#include "platform/RadioGroup.h"
#include "rights/CardPageForm.h"
#include "rights/CardTexts.h"
#include "rights/ListText.h"
#include "rights/SpinEdit.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <vector>

void TfrmMain::setupCardPage()
{
    cardPage = new CardPageForm(tabSheet(5));
    auto guarded = [this](void (TfrmMain::*handler)()) {
        return [this, handler] { runGuarded([this, handler] { (this->*handler)(); }); };
    };
    // A choice only changes what the page shows: it takes effect at once, also
    // while a read-all or the real-time loop holds the device.
    connect(cardPage->rg_rightcard, &RadioGroup::clicked, this, [this] { rg_rightcardClick(); });
    connect(cardPage->rg_query, &RadioGroup::clicked, this, [this] { rg_queryClick(); });
    connect(cardPage->Button24, &QPushButton::clicked, this, guarded(&TfrmMain::Button24Click));
    connect(cardPage->Button22, &QPushButton::clicked, this, guarded(&TfrmMain::Button22Click));
    connect(cardPage->Button3, &QPushButton::clicked, this, guarded(&TfrmMain::Button3Click));
    for (QPushButton *b : {cardPage->Button25, cardPage->Button26, cardPage->Button28})
        connect(b, &QPushButton::clicked, this, [this, b] { runGuarded([this, b] { Button25Click(b); }); });
}

void TfrmMain::rg_rightcardClick() { cardPage->showKind(cardPage->rg_rightcard->itemIndex()); }

void TfrmMain::rg_queryClick()
{
    cardPage->lab_QryMsg->clear();
    cardPage->showQueryItem(cardPage->rg_query->itemIndex());
}

void TfrmMain::Button24Click()
{
    const int kind = cardPage->rg_rightcard->itemIndex();
    const int type = CardTexts::registrationType(kind);
    if (type < 0)
        return; // the range kind hides this button
    CardTexts::CardFields fields;
    fields.card = cardPage->edt_rightcard->text();
    fields.name = cardPage->edt_rightname->text();
    fields.password = cardPage->edt_pwd1->text();
    fields.duressPassword = cardPage->edt_pwd2->text();
    fields.right = cardPage->spe_right->Value();
    fields.readers = cardPage->Edit12->text();
    const std::string text = ListText::bytesOrThrow(CardTexts::registrationText(kind, fields));

    OpenedClock clock(FClock);
    if (!clock)
        return;
    ShowResultCode(hx().RegisiterCardList(FClock.Handle, type, text.c_str()));
}

void TfrmMain::Button25Click(QPushButton *sender)
{
    const int tag = sender->property("tag").toInt();
    const std::string text = ListText::bytesOrThrow(
        CardTexts::rangeText(cardPage->edt_begcard->text(), cardPage->edt_endcard->text()));

    OpenedClock clock(FClock);
    if (!clock)
        return;
    ShowResultCode(hx().RegisiterCardList(FClock.Handle, tag, text.c_str()));
}

void TfrmMain::Button22Click()
{
    const int kind = cardPage->rg_rightcard->itemIndex();
    if (kind < 0 || kind > 3)
        return; // the range kind hides this button
    OpenedClock clock(FClock);
    if (!clock)
        return;
    // Super users are deleted as kind 3, although they register as type 6.
    ShowResultCode(hx().DelRegisiterCardList(FClock.Handle, kind, 0));
}

void TfrmMain::Button3Click()
{
    cardPage->lab_QryMsg->clear();
    const CardTexts::QueryKey query =
        CardTexts::queryKey(cardPage->rg_query->itemIndex(), cardPage->Edit4->text());
    const std::string key = ListText::bytesOrThrow(query.key);

    OpenedClock clock(FClock);
    if (!clock)
        return;
    std::vector<char> reply(HX_LIST_REPLY_SIZE, '\0');
    const int32_t result = hx().ReadRegisiterCardList(FClock.Handle, query.type, key.c_str(), reply.data());
    if (result == 0)
        cardPage->lab_QryMsg->setText(Cp936::decodeField(reply.data(), reply.size()));
    ShowResultCode(result);
}

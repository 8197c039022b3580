/*
 * Turns messages into a Box and sends it through show(), which hands it to the installed handler
 * or, without one, to a modal QMessageBox. information() and error() fill in the application's
 * title and drop the answer, so a caller with a Yes/No question uses show() directly.
 */
#include "platform/Dialogs.h"

#include <QApplication>
#include <QMessageBox>

#include <utility>

namespace {

Dialogs::Handler &handler()
{
    static Dialogs::Handler current;
    return current;
}

QString applicationTitle()
{
    // Falls back to applicationName() when no display name was set.
    return QGuiApplication::applicationDisplayName();
}

QMessageBox::Icon messageIcon(Dialogs::Icon icon)
{
    switch (icon) {
    case Dialogs::Icon::Information:
        return QMessageBox::Information;
    case Dialogs::Icon::Warning:
        return QMessageBox::Warning;
    case Dialogs::Icon::Error:
        return QMessageBox::Critical;
    case Dialogs::Icon::Question:
        return QMessageBox::Question;
    case Dialogs::Icon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

Dialogs::Answer showOnScreen(QWidget *owner, const Dialogs::Box &box)
{
    QMessageBox mb(messageIcon(box.icon), box.caption, box.text, QMessageBox::NoButton, owner);
    if (box.buttons == Dialogs::Buttons::YesNo) {
        mb.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        mb.setDefaultButton(QMessageBox::Yes);
        // Escape or closing the window answers No, although Enter picks Yes.
        mb.setEscapeButton(QMessageBox::No);
        return mb.exec() == QMessageBox::Yes ? Dialogs::Answer::Yes : Dialogs::Answer::No;
    }
    mb.setStandardButtons(QMessageBox::Ok);
    mb.exec();
    return Dialogs::Answer::Ok;
}

} // namespace

namespace Dialogs {

Answer show(QWidget *owner, const Box &box)
{
    // Calling a copy keeps the running handler alive even if it replaces itself through
    // setHandler().
    if (const Handler h = handler())
        return h(box);
    return showOnScreen(owner, box);
}

void information(QWidget *owner, const QString &text)
{
    show(owner, Box{applicationTitle(), text, Icon::None, Buttons::Ok});
}

// "Failed" becomes "Failed.", while "Failed!" stays as it is, since '!' (0x21) sorts below '.'
// (0x2E); an empty message stays empty.
QString errorText(const QString &message)
{
    // The standard error box ends a message with a full stop unless it already
    // ends in one or in another character up to '.' (blank, comma, '!', ...).
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

void error(QWidget *owner, const QString &text)
{
    show(owner, Box{applicationTitle(), errorText(text), Icon::Error, Buttons::Ok});
}

// An empty Handler brings the boxes back to the screen; passing the returned one later restores
// the earlier state.
Handler setHandler(Handler newHandler) { return std::exchange(handler(), std::move(newHandler)); }

} // namespace Dialogs

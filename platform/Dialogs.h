// Message boxes and the application's standard error box, through one seam that
// tests replace to answer them and to read what was shown.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace Dialogs {

enum class Icon { None, Information, Warning, Error, Question };
enum class Buttons { Ok, YesNo };
enum class Answer { Ok, Yes, No };

struct Box {
    QString caption;
    QString text;
    Icon icon = Icon::None;
    Buttons buttons = Buttons::Ok;
};

// Shows a modal box owned by owner (may be null) and returns the answer.
Answer show(QWidget *owner, const Box &box);
// A simple information box: the application's title, the text, one OK button.
void information(QWidget *owner, const QString &text);
// The application's standard error box (caption: the application's title,
// error icon, OK). The text is shown as errorText(text).
void error(QWidget *owner, const QString &text);
// A message as the standard error box shows it: with a full stop added unless
// its last character is '.' or one that sorts before it (blank, '!', ',', ...).
QString errorText(const QString &message);

// The seam: while a handler is installed, boxes go to it instead of the screen.
using Handler = std::function<Answer(const Box &)>;
Handler setHandler(Handler handler);

} // namespace Dialogs

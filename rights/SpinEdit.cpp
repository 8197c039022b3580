#include "rights/SpinEdit.h"

#include "platform/Convert.h"

#include <QLineEdit>

namespace rights {

SpinEdit::SpinEdit(const char *name, int minimum, int maximum, int value, int maxChars, QWidget *parent)
    : QSpinBox(parent)
{
    setObjectName(QString::fromLatin1(name));
    // Plain ASCII digits whatever the desktop's locale: the text is what is
    // read as the value.
    setLocale(QLocale::c());
    setRange(minimum, maximum);
    setValue(value);
    lineEdit()->setMaxLength(maxChars);
}

int SpinEdit::Value() const { return valueFromText(lineEdit()->text()); }

QValidator::State SpinEdit::validate(QString &input, int &) const
{
    // Any text may be typed; what is no number counts as the minimum.
    return input.size() <= lineEdit()->maxLength() ? QValidator::Acceptable : QValidator::Invalid;
}

int SpinEdit::valueFromText(const QString &text) const
{
    return Convert::tryDecimal(text).value_or(minimum());
}

} // namespace rights

// A spin edit as the rights pages use it: its value is its text read as an
// integer, a text that is no integer reads as the minimum, and on leaving the
// field the value is brought into range and shown as a number.
#pragma once

#include <QSpinBox>

namespace rights {

class SpinEdit : public QSpinBox {
public:
    SpinEdit(const char *name, int minimum, int maximum, int value, int maxChars, QWidget *parent);

    // The value of the text as it stands (the field may still have the focus).
    int Value() const;

protected:
    QValidator::State validate(QString &input, int &pos) const override;
    int valueFromText(const QString &text) const override;
};

} // namespace rights

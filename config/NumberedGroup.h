// An option group that shows one numbered item of many (a door, a lock, a
// reader, an input): its number selector stands over the blanks that begin
// the caption, so that the caption reads "2号电锁".
#pragma once

#include "platform/RadioGroup.h"

#include <QSpinBox>

// A number selector that lets the user type a number outside its range and
// brings it to the nearer end when the typing ends, instead of refusing the
// keys.
class NumberSelector : public QSpinBox {
    Q_OBJECT
public:
    explicit NumberSelector(QWidget *parent = nullptr);

protected:
    QValidator::State validate(QString &input, int &pos) const override;
    void fixup(QString &input) const override;
};

class NumberedGroup : public RadioGroup {
    Q_OBJECT
public:
    // caption begins with the blanks the selector covers: "       号电锁".
    NumberedGroup(const QString &caption, QWidget *parent = nullptr);

    NumberSelector *selector() const { return m_selector; }
    // The caption as it reads with the selector's number: "2号电锁".
    QString numberedCaption() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    QSize minimumSizeHint() const override;

private:
    // The caption with its leading blanks widened to the selector's width.
    QString drawnTitle() const;
    QString captionAfterBlanks() const;
    void placeSelector();
    NumberSelector *m_selector;
};

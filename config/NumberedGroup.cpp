/*
 * Draws a group box whose caption begins with blanks and keeps a number selector lying over them.
 * drawnTitle widens the blanks to the selector's width, and painting, placing and the minimum size
 * all use that same text, so the label and the selector stay aligned. The stored title is left as
 * given; the number itself reaches only the accessible name, through numberedCaption.
 */
#include "config/NumberedGroup.h"

#include <QEvent>
#include <QGridLayout>
#include <QLineEdit>
#include <QStyleOption>
#include <QStylePainter>

#include <algorithm>

NumberSelector::NumberSelector(QWidget *parent) : QSpinBox(parent)
{
    setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
}

// QSpinBox calls a number it can't reach Invalid, and the key would be refused. Intermediate lets
// it stand until fixup runs.
QValidator::State NumberSelector::validate(QString &input, int &pos) const
{
    const QValidator::State state = QSpinBox::validate(input, pos);
    if (state != QValidator::Invalid)
        return state;
    // A plain number past the range is kept while typing; fixup brings it in.
    const QString text = input.trimmed();
    // Nine digits at most keep the number within an int; the test below 128 drops digits of other
    // scripts, which isDigit accepts.
    bool digits = !text.isEmpty() && text.size() <= 9;
    for (QChar c : text)
        digits = digits && c.isDigit() && c.unicode() < 128;
    return digits ? QValidator::Intermediate : state;
}

// With the range 1..4, a typed 12 becomes 4. Text that is no number, such as an empty field, is
// left as it is.
void NumberSelector::fixup(QString &input) const
{
    bool ok = false;
    const qlonglong typed = input.trimmed().toLongLong(&ok);
    if (ok)
        input = textFromValue(static_cast<int>(std::clamp<qlonglong>(typed, minimum(), maximum())));
}

NumberedGroup::NumberedGroup(const QString &caption, QWidget *parent)
    : RadioGroup(parent), m_selector(new NumberSelector(this))
{
    setTitle(caption);
    m_selector->setAccessibleName(captionAfterBlanks());
    // Wide enough for four digits, whatever range a read gives it later.
    m_selector->setRange(0, 9999);
    m_selector->setFixedWidth(m_selector->sizeHint().width());
    connect(m_selector, &QSpinBox::valueChanged, this,
            [this] { setAccessibleName(numberedCaption()); });
    // The connection above fires only on a change, so the first name is set here.
    setAccessibleName(numberedCaption());
    // The selector is taller than the caption's line: the options start below it.
    if (QLayout *grid = layout()) {
        QMargins m = grid->contentsMargins();
        // The selector is centred on the caption, so only half of its extra height reaches below:
        // 24 against a font height of 16 adds 4, plus 2 for a gap.
        m.setTop(m.top() + std::max(0, m_selector->sizeHint().height() - fontMetrics().height()) / 2 + 2);
        grid->setContentsMargins(m);
    }
}

QString NumberedGroup::captionAfterBlanks() const
{
    const QString caption = title();
    qsizetype blanks = 0;
    while (blanks < caption.size() && caption.at(blanks) == QLatin1Char(' '))
        ++blanks;
    return caption.mid(blanks);
}

QString NumberedGroup::numberedCaption() const
{
    if (!m_selector->isEnabled() || m_selector->value() < 1)
        return captionAfterBlanks();
    return QString::number(m_selector->value()) + captionAfterBlanks();
}

QString NumberedGroup::drawnTitle() const
{
    const int blank = std::max(1, fontMetrics().horizontalAdvance(QLatin1Char(' ')));
    // Rounds up to whole blanks covering the width and one pixel more: width 50 with blanks of 4
    // gives 54 / 4 = 13 blanks, or 52 pixels.
    const qsizetype needed = (m_selector->width() + 1 + blank - 1) / blank;
    const QString rest = captionAfterBlanks();
    return QString(std::max(needed, title().size() - rest.size()), QLatin1Char(' ')) + rest;
}

void NumberedGroup::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionGroupBox option;
    initStyleOption(&option);
    option.text = drawnTitle();
    painter.drawComplexControl(QStyle::CC_GroupBox, option);
}

void NumberedGroup::placeSelector()
{
    QStyleOptionGroupBox option;
    initStyleOption(&option);
    option.text = drawnTitle();
    const QRect label = style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, this);
    const int height = m_selector->sizeHint().height();
    m_selector->setGeometry(label.left(), std::max(0, label.center().y() - height / 2),
                            m_selector->width(), height);
    m_selector->raise();
}

void NumberedGroup::resizeEvent(QResizeEvent *event)
{
    RadioGroup::resizeEvent(event);
    placeSelector();
}

void NumberedGroup::changeEvent(QEvent *event)
{
    RadioGroup::changeEvent(event);
    // Either change can alter the width of a blank or the label's position.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        placeSelector();
}

QSize NumberedGroup::minimumSizeHint() const
{
    QSize size = RadioGroup::minimumSizeHint();
    const int titleWidth = fontMetrics().horizontalAdvance(drawnTitle()) + 24;
    return {std::max(size.width(), titleWidth), size.height()};
}

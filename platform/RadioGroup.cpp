#include "platform/RadioGroup.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QRadioButton>

#include <algorithm>

RadioGroup::RadioGroup(QWidget *parent)
    : QGroupBox(parent), m_group(new QButtonGroup(this)), m_layout(new QGridLayout(this))
{
    m_group->setExclusive(true);
    // Compact like a classic option group: pages hold many of them.
    m_layout->setContentsMargins(8, 2, 8, 2);
    m_layout->setVerticalSpacing(0);
    // idClicked comes from mouse and keyboard only, never from setChecked().
    connect(m_group, &QButtonGroup::idClicked, this, &RadioGroup::userChose);
    connect(this, &QObject::objectNameChanged, this, &RadioGroup::nameButtons);
}

void RadioGroup::setItems(const QStringList &items)
{
    m_items = items;
    rebuild();
    // A choice beyond the new items moves to the last one that is left.
    choose(std::min(m_index, int(m_items.size()) - 1));
}

int RadioGroup::itemIndex() const { return m_index; }

void RadioGroup::setItemIndex(int index) { choose(index); }

void RadioGroup::setColumns(int columns)
{
    columns = std::max(columns, 1);
    if (columns == m_columns)
        return;
    m_columns = columns;
    rebuild();
}

QRadioButton *RadioGroup::button(int index) const
{
    return qobject_cast<QRadioButton *>(m_group->button(index));
}

void RadioGroup::rebuild()
{
    const auto old = m_group->buttons();
    for (QAbstractButton *b : old) {
        m_group->removeButton(b);
        delete b;
    }
    const int count = int(m_items.size());
    // Items fill the first column top to bottom, then the next.
    const int rows = (count + m_columns - 1) / m_columns;
    for (int i = 0; i < count; ++i) {
        auto *b = new QRadioButton(m_items[i], this);
        // Some styles leave buttons out of the Tab chain; options must be
        // reachable from the keyboard everywhere.
        b->setFocusPolicy(Qt::StrongFocus);
        m_group->addButton(b, i);
        m_layout->addWidget(b, i % rows, i / rows);
    }
    nameButtons();
    if (QAbstractButton *b = m_group->button(m_index))
        b->setChecked(true);
}

void RadioGroup::nameButtons()
{
    const auto buttons = m_group->buttons();
    for (QAbstractButton *b : buttons)
        b->setObjectName(objectName() + QLatin1Char('_') + QString::number(m_group->id(b)));
}

void RadioGroup::userChose(int index)
{
    if (index == m_index)
        return;
    choose(index);
    emit clicked(index);
}

void RadioGroup::choose(int index)
{
    if (index < 0 || index >= int(m_items.size()))
        index = -1;
    if (index >= 0) {
        m_group->button(index)->setChecked(true);
    } else if (QAbstractButton *checked = m_group->checkedButton()) {
        // An exclusive group does not let its last checked button go.
        m_group->setExclusive(false);
        checked->setChecked(false);
        m_group->setExclusive(true);
    }
    if (index == m_index)
        return;
    m_index = index;
    emit itemIndexChanged(index);
}

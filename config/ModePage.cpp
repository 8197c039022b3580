#include "config/ModePage.h"

#include "platform/RadioGroup.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

ModePage::ModePage(const ModePageLayout &layout, QWidget *host)
    : QWidget(host), m_layout(layout)
{
    setObjectName(QString::fromLatin1(layout.pageName) + "_modes");
    auto *hostLayout = new QVBoxLayout(host);
    hostLayout->setContentsMargins(0, 0, 0, 0);

    // Long option texts: the page scrolls rather than clip when the window is small.
    auto *scroll = new QScrollArea(host);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // No tab stop of its own: it scrolls to whichever option takes the focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidget(this);
    hostLayout->addWidget(scroll);

    auto *column = new QVBoxLayout(this);
    column->setSpacing(2);
    // Groups whose options stand in one column are paired side by side, so a
    // page of eight groups fits the window without scrolling; groups of
    // several columns take a whole row.
    auto *grid = new QGridLayout;
    grid->setSpacing(2);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    int row = 0;
    int col = 0;
    for (const ModeField &field : layout.fields) {
        auto *group = new RadioGroup(this);
        group->setObjectName(QString::fromLatin1(field.objectName));
        group->setTitle(field.caption);
        group->setColumns(field.columns);
        group->setItems(field.options);
        m_groups.push_back(group);
        if (field.columns > 1) {
            if (col != 0)
                ++row;
            grid->addWidget(group, row++, 0, 1, 2);
            col = 0;
        } else {
            grid->addWidget(group, row, col, Qt::AlignTop);
            col = 1 - col;
            if (col == 0)
                ++row;
        }
    }
    column->addLayout(grid);

    auto *buttons = m_buttonRow = new QHBoxLayout;
    buttons->addStretch(1);
    m_setButton = new QPushButton(QStringLiteral("设置"), this);
    m_setButton->setObjectName(QString::fromLatin1(layout.buttonName));
    buttons->addWidget(m_setButton);
    column->addLayout(buttons);
    column->addStretch(1);
}

void ModePage::addButton(QPushButton *button)
{
    m_buttonRow->insertWidget(m_buttonRow->indexOf(m_setButton), button);
    setTabOrder(button, m_setButton);
}

void ModePage::showByte(uint32_t modeByte)
{
    const std::vector<int> chosen = showModeByte(m_layout, modeByte);
    for (std::size_t i = 0; i < m_groups.size(); ++i)
        m_groups[i]->setItemIndex(chosen[i]);
}

std::optional<uint8_t> ModePage::packedByte() const
{
    std::vector<int> chosen;
    chosen.reserve(m_groups.size());
    for (const RadioGroup *group : m_groups)
        chosen.push_back(group->itemIndex());
    return packModeByte(m_layout, chosen);
}

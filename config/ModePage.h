// One mode page: an option group per field of the byte, and its "设置" button.
#pragma once

#include "config/ModeLayout.h"

#include <QWidget>

#include <optional>
#include <vector>

class QHBoxLayout;
class QPushButton;
class RadioGroup;

class ModePage : public QWidget {
    Q_OBJECT
public:
    // Fills host (the tab page) with the groups of layout.
    ModePage(const ModePageLayout &layout, QWidget *host);

    // Sets every group from the byte; touches nothing else.
    void showByte(uint32_t modeByte);
    // The byte the chosen options make, or nullopt while a group has no choice.
    std::optional<uint8_t> packedByte() const;
    QPushButton *setButton() const { return m_setButton; }
    // Puts another button into the row of "设置", before it.
    void addButton(QPushButton *button);

private:
    const ModePageLayout &m_layout;
    std::vector<RadioGroup *> m_groups;
    QPushButton *m_setButton;
    QHBoxLayout *m_buttonRow;
};

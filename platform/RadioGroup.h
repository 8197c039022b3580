// An option group: a captioned box of radio buttons laid out in columns, with
// exactly one option chosen, or none (item index -1).
#pragma once

#include <QGroupBox>
#include <QStringList>

class QButtonGroup;
class QGridLayout;
class QRadioButton;

class RadioGroup : public QGroupBox {
    Q_OBJECT
    Q_PROPERTY(QStringList items READ items WRITE setItems)
    Q_PROPERTY(int itemIndex READ itemIndex WRITE setItemIndex NOTIFY itemIndexChanged)
    Q_PROPERTY(int columns READ columns WRITE setColumns)
public:
    explicit RadioGroup(QWidget *parent = nullptr);

    QStringList items() const { return m_items; }
    void setItems(const QStringList &items);
    int itemIndex() const;
    // -1 (or any index outside the items) clears the choice. Does not emit
    // clicked().
    void setItemIndex(int index);
    int columns() const { return m_columns; }
    void setColumns(int columns);
    // The radio button of an item (objectName "<group>_<index>"), for tests.
    QRadioButton *button(int index) const;

signals:
    void itemIndexChanged(int index);
    // The user chose another option (mouse or keyboard). Clicking the option
    // that is already chosen changes nothing and does not emit.
    void clicked(int index);

private:
    void rebuild();
    void nameButtons();
    void userChose(int index);
    // Checks the button of index, or no button; emits itemIndexChanged on change.
    void choose(int index);
    int m_index = -1;
    QStringList m_items;
    int m_columns = 1;
    QButtonGroup *m_group;
    QGridLayout *m_layout;
};

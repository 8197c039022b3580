// The page "机具状态": the button that reads the live state, the four
// numbered option groups (doors, locks, readers, inputs) with their number
// selectors, the memory chip boxes and the storage and clock chip groups.
#pragma once

#include <QWidget>

#include <array>

class NumberSelector;
class NumberedGroup;
class QCheckBox;
class QGroupBox;
class QPushButton;
class RadioGroup;

class StatePageForm : public QWidget {
    Q_OBJECT
public:
    explicit StatePageForm(QWidget *parent = nullptr);

    QGroupBox *GroupBox8;      // "读取状态", holds everything below
    QPushButton *Button7;      // "读取"
    NumberedGroup *RadioGroup4;  // doors
    NumberSelector *SpinEdit4;
    NumberedGroup *RadioGroup7;  // locks
    NumberSelector *SpinEdit9;
    NumberedGroup *RadioGroup8;  // readers
    NumberSelector *SpinEdit10;
    NumberedGroup *RadioGroup9;  // external inputs
    NumberSelector *SpinEdit11;
    QGroupBox *GroupBox9;      // memory chips
    std::array<QCheckBox *, 4> memoryBoxes; // CheckBox19 .. CheckBox22
    RadioGroup *RadioGroup2;   // storage state
    RadioGroup *RadioGroup3;   // clock chip state
};

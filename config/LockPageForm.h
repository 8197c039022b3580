// The page "控制电锁": the lock number, what to do with the lock, and "执行".
#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class RadioGroup;

class LockPageForm : public QWidget {
    Q_OBJECT
public:
    explicit LockPageForm(QWidget *parent = nullptr);

    QLabel *Label13;          // "锁编号"
    QLineEdit *Edit11;        // lock number, at most 2 characters
    RadioGroup *RadioGroup5;  // "状态": release, close, release for the set time
    QPushButton *Button8;     // "执行"
};

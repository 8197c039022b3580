// The page "机具参数": a text field per parameter item with its label, the
// configurator's card field that is never sent, the four time figures of
// item 13, "读取" and "设置", and the memo that collects failure lines.
#pragma once

#include <QWidget>

#include <array>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class ParamPageForm : public QWidget {
    Q_OBJECT
public:
    explicit ParamPageForm(QWidget *parent = nullptr);

    // The field of a text item (1 to 7, 11); null for any other number.
    QLineEdit *itemField(int item) const;

    QLineEdit *Edit14, *Edit15, *Edit16, *Edit17, *Edit18, *Edit19, *Edit20; // items 1 to 7
    QLineEdit *Edit21;  // card number of the parameter configurator (never sent)
    QLineEdit *Edit22;  // item 11, the key group of the storage blocks
    QGroupBox *GroupBox10; // "机具时间参数等"
    std::array<QLineEdit *, 4> timeFields; // Edit23 .. Edit26, item 13
    QPushButton *Button19; // "读取"
    QPushButton *Button21; // "设置"
    QPlainTextEdit *Memo2; // failure lines
};

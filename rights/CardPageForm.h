// The controls of the page "授权卡登记": the kind of card, the single-card
// fields, the range registration and the query, with their form names.
#pragma once

#include <QWidget>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class RadioGroup;

namespace rights {
class SpinEdit;
}

class CardPageForm : public QWidget {
    Q_OBJECT
public:
    // Fills host (the tab page) and starts with kind 0 shown.
    explicit CardPageForm(QWidget *host);

    // Shows, hides and relabels the single-card fields for a kind 0 to 4.
    void showKind(int kind);
    // Shows or hides the key field of a query item and names it.
    void showQueryItem(int item);

    RadioGroup *rg_rightcard;
    QWidget *pnl_rightcard;
    QLabel *Label7;
    QLineEdit *edt_rightcard;
    QLabel *Label8;
    QLineEdit *edt_rightname;
    QLabel *Label27;
    QLineEdit *edt_pwd1;
    QLabel *Label26;
    QLineEdit *edt_pwd2;
    QLabel *Label31;
    rights::SpinEdit *spe_right;
    QLabel *Label30;
    QLineEdit *Edit12;
    QPushButton *Button24; // "设置"
    QPushButton *Button22; // "删除"

    QGroupBox *gb_begendcard;
    QLabel *Label32;
    QLineEdit *edt_begcard;
    QLabel *Label33;
    QLineEdit *edt_endcard;
    QPushButton *Button25; // "通行卡授权", tag 3
    QPushButton *Button26; // "考勤卡授权", tag 4
    QPushButton *Button28; // "黑名单登记", tag 5

    QGroupBox *GroupBox7;
    RadioGroup *rg_query;
    QLabel *Label1;
    QLineEdit *Edit4;
    QLabel *lab_QryMsg;
    QPushButton *Button3; // "查询"
};

// The groups of the page "设备管理" that read and write single settings of a
// device: clock, device number, manager card, version, super-administrator card
// and customer code. The main window hosts it beside the group "设备设置".
#pragma once

#include <QList>
#include <QWidget>

class QGroupBox;
class QLineEdit;
class QPushButton;

class DevicePageForm : public QWidget {
    Q_OBJECT
public:
    // What the customer code command sends for an empty field.
    static constexpr int kDefaultClientCode = 6;

    explicit DevicePageForm(QWidget *parent = nullptr);

    // The page's keyboard order: each field, then its own button, in reading
    // order; the window splices it in after the group "设备设置".
    QList<QWidget *> tabOrder() const;

    QLineEdit *Edit10;  // clock, read-only
    QLineEdit *Edit13;  // new device number
    QLineEdit *Edit9;   // manager card
    QLineEdit *Edit2;   // version
    QLineEdit *Edit1;   // super-administrator card
    QLineEdit *Edit8;   // customer code
    QPushButton *Button27;    // "设时间"
    QPushButton *btnChgDevNo; // "修改"
    QPushButton *Button29;    // "设置管理卡"
    QPushButton *Button4;     // "设置" super-administrator card
    QPushButton *Button13;    // "设置" customer code

private:
    QGroupBox *group(const char *name, const QString &title, QLineEdit *edit, QPushButton *button);
};

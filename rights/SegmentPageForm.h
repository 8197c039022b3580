// The controls of the page "时间段与权限": the kind of table, the fields a
// segment line, head and key are built from (on Panel2), the four buttons and
// the list of segment lines, with their form names.
#pragma once

#include "rights/SegmentTexts.h"

#include <QWidget>

class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTimeEdit;
class RadioGroup;

namespace rights {
class SpinEdit;
}

class SegmentPageForm : public QWidget {
    Q_OBJECT
public:
    // Fills host (the tab page) and starts with kind 0 shown.
    explicit SegmentPageForm(QWidget *host);

    // Shows the field pairs a kind uses and hides the others.
    void showKind(int kind);
    // The fields as they stand.
    SegmentTexts::SegmentFields fields() const;

    RadioGroup *RadioGroup1;
    QWidget *Panel2;
    QLabel *Label2;
    rights::SpinEdit *SpinEdit1; // 编号
    QLabel *Label3;
    QDateEdit *DateTimePicker1; // 日期
    QLabel *Label5;
    QLineEdit *Edit5; // 时间开始
    QLabel *Label6;
    QLineEdit *Edit6; // 结束
    QLabel *Label9;
    rights::SpinEdit *SpinEdit2; // 权限最低
    QLabel *Label10;
    rights::SpinEdit *SpinEdit3; // 最高
    QLabel *Label11;
    QLineEdit *Edit7; // 可操作的读卡器
    QLabel *Label14;
    rights::SpinEdit *SpinEdit5; // 最少员工数量
    QLabel *Label15;
    rights::SpinEdit *SpinEdit7; // 同时刷卡最长时间
    QLabel *Label16;             // "*4秒"
    QLabel *Label17;
    QTimeEdit *DateTimePicker2; // 打铃时间
    QLabel *Label18;
    rights::SpinEdit *SpinEdit8; // 持续时间
    QLabel *Label19;             // "秒"
    QLabel *Label20;
    QComboBox *ComboBox1; // 时段信息分类
    QLabel *Label21;
    QComboBox *ComboBox3; // 星期
    QPushButton *Button9;  // "添加"
    QPushButton *Button10; // "设置"
    QPushButton *Button11; // "读取"
    QPushButton *Button12; // "删除"
    QListWidget *ListBox1;
};

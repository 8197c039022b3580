// The controls of the pages "记录读取" (with its archive query) and "实时读记录",
// with their form names; the handlers that drive them are methods of the main
// window.
#pragma once

#include <QWidget>

class QDateTimeEdit;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableView;
class RadioGroup;

class RecordPageForm : public QWidget {
    Q_OBJECT
public:
    explicit RecordPageForm(QWidget *parent = nullptr);

    RadioGroup *RadioGroup6; // "读记录": read all / batch read
    QPushButton *Button14;   // "读取"
    QPushButton *Button15;   // "清记录"
    QPushButton *Button16;   // "清除下面"
    QPushButton *btnExport;  // "导出..."
    // The archive query: swipes from dtpQueryFrom to dtpQueryTo (both
    // included), optionally of one device number and one card.
    QDateTimeEdit *dtpQueryFrom;
    QDateTimeEdit *dtpQueryTo;
    QLineEdit *edtQueryDevice;
    QLineEdit *edtQueryCard;
    QPushButton *btnQuery;   // "记录查询"
    QTableView *lvBrushData; // the record list
};

class RealReadForm : public QWidget {
    Q_OBJECT
public:
    explicit RealReadForm(QWidget *parent = nullptr);

    QPushButton *Button5;  // "开始"
    QPushButton *Button6;  // "停止"
    QPushButton *Button23; // "清空"
    QPlainTextEdit *Memo1;
};

// TdlgProgress: the progress dialog of a read-all download. It lives for the
// whole run, hidden between downloads; its cancel button and its close box
// only ask the download to stop.
#pragma once

#include <QDialog>

#include <cstdint>

class QLabel;
class QProgressBar;
class QPushButton;

class TdlgProgress : public QDialog {
    Q_OBJECT
public:
    explicit TdlgProgress(QWidget *owner);
    ~TdlgProgress() override;

    // The dialog of this run (dlgProgress), or null before it is created.
    static TdlgProgress *instance();

    QLabel *Animate;
    QProgressBar *PB;
    QPushButton *btnOk;
    QLabel *msg;
    QLabel *msg2;

    bool FCancelled = false;
    bool FCanClose = true;

    void btnOkClick();
    // Shows the record in hand: the bar and the line that counts the records.
    void showRecord(int32_t number, int32_t count);
    // Shows how far the download's records are stored, once the download is
    // over: nothing is left to cancel, only to wait for. Shows the dialog
    // when it is hidden.
    void showStoring(int64_t stored, int64_t taken);

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    // Escape: a close request like the close box.
    void reject() override;

private:
    void FormShow();
};

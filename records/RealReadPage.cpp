// The page "实时读记录": the loop that asks the current device for its newest
// swipe until stopped, and the memo that shows what came.
#include "app/MainU.h"

#include "device/CommonU.h"
#include "device/Halvex.h"
#include "device/LiveReply.h"
#include "records/RecordForms.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <array>

namespace {

// After a pass that brought nothing (or failed) the loop waits this long for
// input before it asks again, instead of keeping a core busy with a terminal
// that has nothing to say. Input, and so "停止", is handled at once.
constexpr int kIdlePauseMs = 50;

} // namespace

void TfrmMain::Button5Click()
{
    if (!OpenClock(FClock))
        return;
    const HalvexApi &api = hx();
    api.UnCallClock(FClock.Handle);
    FRealReadCmd = 0;
    std::array<char, HX_REPLY_SIZE> buffer{};
    FRealReading = true;
    {
        const QString previous = m_deviceHeldBy;
        m_deviceHeldBy = QStringLiteral("正在实时读记录，请先按“停止”再操作");
        realReadPage->Button5->setEnabled(false);
        realReadPage->Button6->setEnabled(true);
        deviceList()->setEnabled(false);

        bool idle = false;
        do {
            if (idle) {
                QEventLoop pause;
                QTimer timer;
                timer.setSingleShot(true);
                connect(&timer, &QTimer::timeout, &pause, &QEventLoop::quit);
                timer.start(kIdlePauseMs);
                m_realReadPause = &pause;
                // The stop click may have come in the pass before.
                if (FRealReading)
                    pause.exec();
                m_realReadPause = nullptr;
            } else {
                QCoreApplication::processEvents();
            }
            buffer.front() = '\0';
            const int32_t r =
                api.RealReadRecordEx(FClock.Handle, FRealReadCmd, FClock.ClockID, buffer.data());
            idle = true;
            if (r == 0) {
                const LiveReply reply = readLiveReply(buffer.data(), buffer.size());
                if (reply.kind == LiveReply::Kind::None) {
                    FRealReadCmd = 0;
                } else {
                    // Whatever came is shown as it came, and acknowledged.
                    FRealReadCmd = 1;
                    realReadPage->Memo1->appendPlainText(reply.text);
                    idle = false;
                }
            }
            ShowResultCode(r);
        } while (FRealReading);

        realReadPage->Button5->setEnabled(true);
        realReadPage->Button6->setEnabled(false);
        deviceList()->setEnabled(true);
        m_deviceHeldBy = previous;
    }
    CloseClock(&FClock);
    closeWhenReleased();
}

void TfrmMain::Button6Click()
{
    FRealReading = false;
    FRealReadCmd = 2;
    if (m_realReadPause)
        m_realReadPause->quit();
}

void TfrmMain::Button23Click() { realReadPage->Memo1->clear(); }

/*
 * Builds the search dialog, runs each scan in a worker thread and brings the results back to the
 * user-interface thread. Start takes a new generation number and gives the worker a ticket with
 * it. The worker reaches the dialog through a DialogHost, which posts settings requests, progress
 * and the report to the dialog's Inbox, where they run in order. Stop lowers the shared flag
 * SearchRunning, while a new Start also outdates the older ticket. A worker's last post joins its
 * thread and drops its entry; the destructor joins those that are left, so the dialog outlives its
 * workers.
 */
#include "search/SearchPort.h"

#include "app/MainU.h"
#include "device/Halvex.h"
#include "platform/AppError.h"
#include "platform/Beep.h"
#include "platform/Convert.h"
#include "platform/Dialogs.h"
#include "platform/Fonts.h"
#include "search/SearchRules.h"
#include "search/SerialPorts.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSocketNotifier>
#include <QTabWidget>
#include <QVBoxLayout>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

TdlgSearchPort *CurrentSearchDialog = nullptr;

namespace {

constexpr int kFontPixels = 12;
constexpr int kDialogWidth = 470;
// How often a worker waiting for the dialog's answer looks at its ticket again.
constexpr std::chrono::milliseconds kRecheck{20};

// Every Start (and the program's end) begins a new generation; a worker whose
// generation is past neither probes nor reports any more.
std::atomic<uint64_t> g_generation{0};

// A function-local static, so the default factory exists at the first call whatever the order of
// static initialisation.
TdlgSearchPort::ThreadFactory &threadFactory()
{
    static TdlgSearchPort::ThreadFactory factory = [](std::function<void()> body) {
        return std::thread(std::move(body));
    };
    return factory;
}

const QString kReference = QStringLiteral("超时时间参考数值:\r\n"
                                          "\u3000RS-232 联接 100 - 120 毫秒\u3000RS-485 联接 120-200 毫秒\r\n"
                                          "\u3000TCP/IP 联接 500 - 800 毫秒\u3000可靠响应超时 >=1000 毫秒");

// Returns the widget, so that creating and naming it fit in one expression. The name also serves
// style sheets, as in the rule for #Shape1.
template <class T>
T *named(T *widget, const char *name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// With a buddy, the label's text also becomes that control's accessible name; a null buddy leaves
// a plain label.
QLabel *label(QWidget *parent, const char *name, const QString &text, QWidget *buddy)
{
    auto *l = named(new QLabel(text, parent), name);
    if (buddy) {
        l->setBuddy(buddy);
        buddy->setAccessibleName(text);
    }
    return l;
}

// Typed text is accepted as the current text but does not join the list, so the items stay those
// given here or added by code.
QComboBox *comboWithText(QWidget *parent, const char *name, const QStringList &items)
{
    auto *c = named(new QComboBox(parent), name);
    c->setEditable(true);
    c->setInsertPolicy(QComboBox::NoInsert);
    c->addItems(items);
    return c;
}

} // namespace

// The worker's side of the dialog: its generation, and whether the dialog
// still serves it.
struct ScanTicket {
    uint64_t generation = 0;
    // Set by the dialog's destructor, which then blocks the user-interface thread in join. A
    // worker waiting in settings() must see this and give up, since its posted request can no
    // longer be served and both threads would wait for good.
    std::atomic<bool> abandoned{false};

    // With the counter at 5, the ticket of generation 4 is out and stays out, because the counter
    // only grows.
    bool current() const { return !abandoned && g_generation.load() == generation; }
};

// The thread must be joined before its entry is destroyed, as destroying a joinable std::thread
// ends the program. workerEnded does it for a worker that has finished, the dialog's destructor
// for the rest.
struct TdlgSearchPort::Worker {
    std::shared_ptr<ScanTicket> ticket;
    std::thread thread;
};

// Work handed from the worker threads to the user-interface thread, run there
// in the order handed over. The queue is guarded by our own mutex; a byte in a
// pipe wakes the user-interface thread, whose socket notifier then runs the
// work. No object of the worker's crosses into Qt's own event queue.
class TdlgSearchPort::Inbox : public QObject {
public:
    explicit Inbox(QObject *parent) : QObject(parent)
    {
        // Both ends are non-blocking: the read loop in drain ends once the pipe is empty, and a
        // worker's post never stalls on a full one.
        if (::pipe2(m_pipe, O_NONBLOCK | O_CLOEXEC) != 0)
            qFatal("search dialog: no pipe for its workers");
        m_notifier = new QSocketNotifier(m_pipe[0], QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, [this] { drain(); });
    }
    ~Inbox() override
    {
        // The notifier goes before the descriptors are closed, so that it never watches a closed
        // number.
        delete m_notifier;
        ::close(m_pipe[0]);
        ::close(m_pipe[1]);
    }
    Inbox(const Inbox &) = delete;
    Inbox &operator=(const Inbox &) = delete;

    void post(std::function<void()> work)
    {
        {
            // The item is queued before the byte is written. The other way round, drain could
            // consume the byte, find the queue still empty and return, and the item would lie
            // there until the next post.
            std::lock_guard lock(m_mutex);
            m_queue.push_back(std::move(work));
        }
        // A full pipe already holds a wake-up: nothing is lost.
        const char wake = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_pipe[1], &wake, 1);
    }

private:
    void drain()
    {
        char bytes[256];
        // The pipe is emptied before the queue for the same reason: a byte that arrives later
        // causes another run, at worst one that finds nothing to do. Three posts before a wake-up
        // leave three bytes and three items, and one drain handles them together.
        while (::read(m_pipe[0], bytes, sizeof bytes) > 0) {
        }
        // One item at a time: an item that opens a message box lets the next
        // ones run in the box's message loop, still in order.
        for (;;) {
            std::function<void()> work;
            {
                std::lock_guard lock(m_mutex);
                if (m_queue.empty())
                    return;
                work = std::move(m_queue.front());
                m_queue.pop_front();
            }
            // Runs with the mutex released, so workers can go on posting while an item keeps a
            // message box open, and the item itself may post.
            work();
        }
    }

    int m_pipe[2] = {-1, -1};
    QSocketNotifier *m_notifier = nullptr;
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_queue;
};

namespace {

// A worker's view of its own dialog: reads and reports go through the
// dialog's inbox; the dialog outlives the worker (its destructor waits).
class DialogHost : public ScanHost {
public:
    DialogHost(TdlgSearchPort *dialog, TdlgSearchPort::Inbox *inbox, std::shared_ptr<ScanTicket> ticket)
        : m_dialog(dialog), m_inbox(inbox), m_ticket(std::move(ticket))
    {
    }

    // Both parts are needed. Stop lowers the flag and leaves the ticket current; after a further
    // Start the flag is up again, and only the outdated ticket still tells the older scan to end.
    bool running() const override { return SearchRunning.load() && m_ticket->current(); }

    std::optional<ScanSettings> settings() override
    {
        struct Slot {
            std::mutex mutex;
            std::condition_variable filled;
            std::optional<ScanSettings> value;
        };
        // Shared with the posted item, because the worker may give up and return before the item
        // runs. The item then fills a slot that it alone keeps alive.
        auto slot = std::make_shared<Slot>();
        m_inbox->post([slot, dialog = m_dialog] {
            // The controls are read before the slot is locked, on the user-interface thread, so
            // the worker never touches a widget.
            ScanSettings s = dialog->settings();
            {
                std::lock_guard lock(slot->mutex);
                slot->value = std::move(s);
            }
            slot->filled.notify_all();
        });
        std::unique_lock lock(slot->mutex);
        while (!slot->value) {
            // A scan that a later Start superseded, or that nobody waits for,
            // reads nothing more: it ends quietly.
            if (!m_ticket->current())
                return std::nullopt;
            // Timed, because nobody notifies the slot when the ticket goes out. Stop alone does
            // not end this wait, as SearchRunning is not looked at here.
            slot->filled.wait_for(lock, kRecheck);
        }
        return slot->value;
    }

    void progress(const QString &text) override
    {
        // Flag and ticket are tested when the item runs, not when it is posted, since a Stop or a
        // Start may have been handled in between.
        m_inbox->post([dialog = m_dialog, ticket = m_ticket, text] {
            // After Stop the strip stays empty.
            if (SearchRunning.load() && ticket->current())
                dialog->Panel1->setText(text);
        });
    }

    void finish(int total, const QStringList &found) override
    {
        // Unlike progress, this does not test SearchRunning: a report posted by a stopped scan
        // still goes through as long as its ticket is current.
        m_inbox->post([dialog = m_dialog, ticket = m_ticket, total, found] {
            // A later Start owns the dialog's state and the flag now.
            if (ticket->current())
                dialog->FinishScan(total, found);
        });
    }

private:
    TdlgSearchPort *m_dialog;
    TdlgSearchPort::Inbox *m_inbox;
    std::shared_ptr<ScanTicket> m_ticket;
};

} // namespace

TdlgSearchPort::TdlgSearchPort(TfrmMain &main) : QDialog(&main), m_main(main), m_inbox(new Inbox(this))
{
    setObjectName(QStringLiteral("dlgSearchPort"));
    // Must come before FormCreate, which fills and hides controls created here.
    buildForm();
    CurrentSearchDialog = this;
    FormCreate();
}

TdlgSearchPort::~TdlgSearchPort()
{
    // The tickets are marked in a pass of their own, so that the workers wind down side by side
    // while the joins below wait for them in turn.
    for (const auto &worker : m_workers)
        worker->ticket->abandoned = true;
    // Joined while the Inbox still exists, because a worker posts to it up to its very end. The
    // Inbox is a child object and goes after this body; items still queued are then dropped
    // without being run.
    for (const auto &worker : m_workers)
        worker->thread.join();
    // A dialog created later may have taken the pointer over already; it is then left alone.
    if (CurrentSearchDialog == this)
        CurrentSearchDialog = nullptr;
}

TdlgSearchPort::ThreadFactory TdlgSearchPort::setThreadFactory(ThreadFactory factory)
{
    // The replaced factory goes back to the caller, who can restore it with a second call.
    ThreadFactory previous = std::move(threadFactory());
    threadFactory() = std::move(factory);
    return previous;
}

// Creates the controls first, then the layouts, the tab order and the button connections that
// refer to them. The values set here are what a scan reads if the user changes nothing.
void TdlgSearchPort::buildForm()
{
    setWindowTitle(QStringLiteral("搜索设备"));
    setFont(Fonts::songFont(kFontPixels));

    PageControl1 = named(new QTabWidget(this), "PageControl1");
    TabSheet1 = named(new QWidget(PageControl1), "TabSheet1");
    TabSheet2 = named(new QWidget(PageControl1), "TabSheet2");
    PageControl1->addTab(TabSheet1, QStringLiteral("串口搜索"));
    PageControl1->addTab(TabSheet2, QStringLiteral("TCP/IP搜索"));

    cbPort = comboWithText(TabSheet1, "cbPort", {});
    Label1 = label(TabSheet1, "Label1", QStringLiteral("查找端口"), cbPort);
    cbRate = comboWithText(TabSheet1, "cbRate",
                           {QStringLiteral("9600"), QStringLiteral("19200"), QStringLiteral("38400"),
                            QStringLiteral("57600"), QStringLiteral("115200")});
    // Index -1 selects no entry and empties the text, so the text has to be set after it.
    cbRate->setCurrentIndex(-1);
    cbRate->setEditText(QStringLiteral("9600"));
    Label2 = label(TabSheet1, "Label2", QStringLiteral("通信速率"), cbRate);
    cbTestAllPort = named(new QCheckBox(QStringLiteral("搜索所有有效端口"), TabSheet1), "cbTestAllPort");
    auto *serialGrid = new QGridLayout(TabSheet1);
    serialGrid->addWidget(Label1, 0, 0);
    serialGrid->addWidget(cbPort, 0, 1);
    serialGrid->addWidget(Label2, 0, 2);
    serialGrid->addWidget(cbRate, 0, 3);
    serialGrid->addWidget(cbTestAllPort, 1, 0, 1, 4);
    serialGrid->setColumnStretch(1, 1);
    serialGrid->setColumnStretch(3, 1);

    edt_ipaddr = named(new QLineEdit(QStringLiteral("192.168.23.232"), TabSheet2), "edt_ipaddr");
    Label8 = label(TabSheet2, "Label8", QStringLiteral("IP地址"), edt_ipaddr);
    edt_ipport = named(new QLineEdit(QStringLiteral("8000"), TabSheet2), "edt_ipport");
    Label9 = label(TabSheet2, "Label9", QStringLiteral("IP端口"), edt_ipport);
    chb_allip = named(new QCheckBox(QStringLiteral("搜索本网段所有IP地址"), TabSheet2), "chb_allip");
    chb_fastscan = named(new QCheckBox(QStringLiteral("快速搜索"), TabSheet2), "chb_fastscan");
    auto *netGrid = new QGridLayout(TabSheet2);
    netGrid->addWidget(Label8, 0, 0);
    netGrid->addWidget(edt_ipaddr, 0, 1);
    netGrid->addWidget(Label9, 0, 2);
    netGrid->addWidget(edt_ipport, 0, 3);
    netGrid->addWidget(chb_allip, 1, 0, 1, 2);
    netGrid->addWidget(chb_fastscan, 1, 2, 1, 2);
    netGrid->setColumnStretch(1, 2);
    netGrid->setColumnStretch(3, 1);

    const auto clockIdBox = [this](const char *name, const QString &text) {
        auto *e = named(new QLineEdit(this), name);
        // Two letters or digits, both required.
        e->setInputMask(QStringLiteral("NN; "));
        e->setMaxLength(2);
        e->setText(text);
        // eventFilter goes by this flag: only a box changed by the user is checked on leaving and
        // restored by Esc.
        e->setModified(false);
        e->setFixedWidth(e->fontMetrics().horizontalAdvance(QStringLiteral("WW")) + 16);
        e->installEventFilter(this);
        return e;
    };
    edStartClockID = clockIdBox("edStartClockID", QStringLiteral("00"));
    Label3 = label(this, "Label3", QStringLiteral("机号由:"), edStartClockID);
    edEndClockID = clockIdBox("edEndClockID", QStringLiteral("10"));
    Label4 = label(this, "Label4", QStringLiteral("到:"), edEndClockID);
    edDelay = comboWithText(
        this, "edDelay",
        {QStringLiteral("120"), QStringLiteral("200"), QStringLiteral("600"), QStringLiteral("1000")});
    edDelay->setCurrentIndex(0);
    // Four characters allow numbers up to 9999. That the text is a number at all is checked in
    // edDelayExit.
    edDelay->lineEdit()->setMaxLength(4);
    // An editable combo box is the focus proxy of its line edit, so the focus events arrive at the
    // box itself and the filter belongs there.
    edDelay->installEventFilter(this);
    Label5 = label(this, "Label5", QStringLiteral("响应超时"), edDelay);
    Label6 = named(new QLabel(QStringLiteral("毫秒"), this), "Label6");
    cbCmdVerify = named(new QCheckBox(QStringLiteral("命令校验"), this), "cbCmdVerify");
    cbCmdVerify->setChecked(true);

    Label7 = named(new QLabel(kReference, this), "Label7");
    Label7->setWordWrap(true);

    Shape1 = named(new QFrame(this), "Shape1");
    Shape1->setStyleSheet(QStringLiteral("#Shape1 { border: 1px solid #008080; }"));
    Panel1 = named(new QLabel(Shape1), "Panel1");
    Panel1->setAutoFillBackground(true);
    QPalette white = Panel1->palette();
    white.setColor(QPalette::Window, Qt::white);
    Panel1->setPalette(white);
    Panel1->setMinimumHeight(Panel1->fontMetrics().height() + 6);
    auto *stripLayout = new QHBoxLayout(Shape1);
    stripLayout->setContentsMargins(2, 2, 2, 2);
    stripLayout->addWidget(Panel1);
    // The strip keeps its room while hidden, so the buttons never move.
    for (QWidget *w : {static_cast<QWidget *>(Shape1), static_cast<QWidget *>(Panel1)}) {
        QSizePolicy policy = w->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        w->setSizePolicy(policy);
    }

    btnOK = named(new QPushButton(QStringLiteral("开始(&S)"), this), "btnOK");
    btnOK->setDefault(true);
    btnCancel = named(new QPushButton(QStringLiteral("停止(&P)"), this), "btnCancel");
    // The enabled state of this button also tells keyPressEvent whether Esc has a scan to stop.
    btnCancel->setEnabled(false);
    Button1 = named(new QPushButton(QStringLiteral("退出(&E)"), this), "Button1");
    for (QPushButton *b : {btnOK, btnCancel, Button1}) {
        // Without auto-default, btnOK remains the default button even when another one has the
        // focus.
        b->setAutoDefault(false);
        // The shortcut marker is taken out of the spoken name: "停止(&P)" becomes "停止(P)".
        b->setAccessibleName(QString(b->text()).remove(u'&'));
    }

    auto *rangeRow = new QHBoxLayout;
    rangeRow->addWidget(Label3);
    rangeRow->addWidget(edStartClockID);
    rangeRow->addWidget(Label4);
    rangeRow->addWidget(edEndClockID);
    rangeRow->addSpacing(12);
    rangeRow->addWidget(Label5);
    rangeRow->addWidget(edDelay);
    rangeRow->addWidget(Label6);
    rangeRow->addSpacing(12);
    rangeRow->addWidget(cbCmdVerify);
    rangeRow->addStretch(1);

    auto *buttonRow = new QHBoxLayout;
    buttonRow->addStretch(1);
    buttonRow->addWidget(btnOK);
    buttonRow->addWidget(btnCancel);
    buttonRow->addWidget(Button1);

    auto *column = new QVBoxLayout(this);
    column->addWidget(PageControl1);
    column->addLayout(rangeRow);
    column->addWidget(Label7);
    column->addWidget(Shape1);
    column->addLayout(buttonRow);

    // Each call places its second control right behind its first, so the chain has to be built
    // from front to back.
    setTabOrder(PageControl1, cbPort);
    setTabOrder(cbPort, cbRate);
    setTabOrder(cbRate, cbTestAllPort);
    setTabOrder(cbTestAllPort, edt_ipaddr);
    setTabOrder(edt_ipaddr, edt_ipport);
    setTabOrder(edt_ipport, chb_allip);
    setTabOrder(chb_allip, chb_fastscan);
    setTabOrder(chb_fastscan, edStartClockID);
    setTabOrder(edStartClockID, edEndClockID);
    setTabOrder(edEndClockID, edDelay);
    setTabOrder(edDelay, cbCmdVerify);
    setTabOrder(cbCmdVerify, btnOK);
    setTabOrder(btnOK, btnCancel);
    setTabOrder(btnCancel, Button1);

    connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });

    // Fixed border, centred on the screen.
    setFixedWidth(kDialogWidth);
    // Label7 wraps, so the height needed depends on the width. heightForWidth gives -1 when the
    // layout has no such dependence, and the size hint is used then.
    setFixedHeight(heightForWidth(kDialogWidth) > 0 ? heightForWidth(kDialogWidth) : sizeHint().height());
    // Comes after the size is fixed, because rect() is needed to find the dialog's own centre.
    if (const QScreen *s = screen())
        move(s->availableGeometry().center() - rect().center());
}

void TdlgSearchPort::FormCreate()
{
    // The ports are listed once per dialog; one plugged in later shows up when a new dialog is
    // opened.
    cbPort->addItems(SearchRules::portItems(ListSerialPorts()));
    cbPort->setCurrentIndex(-1);
    cbPort->setEditText(QStringLiteral("COM1"));
    Shape1->hide();
    Panel1->hide();
}

void TdlgSearchPort::releaseWhenIdle()
{
    // The check right after covers a dialog whose workers have already ended, for which no further
    // workerEnded would come.
    m_releaseWhenIdle = true;
    deleteWhenReleasedAndIdle();
}

// Returns a snapshot taken when the worker's request is served, so a change made between two
// requests shows in the second. Numbers such as the delay are passed on as the text typed.
ScanSettings TdlgSearchPort::settings() const
{
    ScanSettings s;
    s.startClockId = edStartClockID->text();
    s.endClockId = edEndClockID->text();
    s.delay = edDelay->currentText();
    s.cmdVerify = cbCmdVerify->isChecked();
    s.portItems.reserve(cbPort->count());
    for (int i = 0; i < cbPort->count(); ++i)
        s.portItems.append(cbPort->itemText(i));
    // This is -1 while no list entry is current.
    s.selectedPort = cbPort->currentIndex();
    s.rate = cbRate->currentText();
    s.allPorts = cbTestAllPort->isChecked();
    s.ipAddress = edt_ipaddr->text();
    s.ipPort = edt_ipport->text();
    s.allAddresses = chb_allip->isChecked();
    s.fast = chb_fastscan->isChecked();
    return s;
}

// Changes the controls only; the callers set SearchRunning themselves.
void TdlgSearchPort::showRunning(bool running)
{
    btnOK->setEnabled(!running);
    btnCancel->setEnabled(running);
    Shape1->setVisible(running);
    Panel1->setVisible(running);
}

void TdlgSearchPort::edDelayExit()
{
    try {
        // Called for its exception alone; the number is not kept.
        Convert::decimalOrThrow(edDelay->currentText());
    } catch (const AppError &error) {
        // The check runs from the message loop after the focus has moved, so the dialog may be
        // closed by now. The focus is set before the message opens, and the message window taking
        // it counts as a window change in eventFilter, so no second check follows.
        if (edDelay->isEnabled() && edDelay->isVisible())
            edDelay->setFocus();
        Dialogs::error(this, error.message());
    }
}

void TdlgSearchPort::btnOKClick()
{
    const bool serial = PageControl1->currentWidget() == TabSheet1;
    // The address goes to the library as bytes: a character outside plain
    // ASCII has no byte there, and a stand-in would probe another address.
    if (!serial && !SearchRules::isPlainAscii(edt_ipaddr->text())) {
        // Returns before the counter and the flag are touched, so a refused Start starts nothing
        // and outdates no ticket.
        Dialogs::information(this, SearchRules::addressRefusedText(edt_ipaddr->text()));
        return;
    }
    // A stopped scan is superseded before the flag rises again, so that it
    // never sees the flag of this scan as its own.
    auto ticket = std::make_shared<ScanTicket>();
    // If scan 4 was stopped but is still inside a probe, the counter goes to 5 here and ticket 4
    // is out before the flag is raised.
    ticket->generation = ++g_generation;
    SearchRunning = true;
    showRunning(true);
    // Not held back for a stopped scan's last probe: the library opens by the
    // style but serves each open handle by its own kind.
    hx().SelectCommStyle(serial ? HX_STYLE_SERIAL : HX_STYLE_TCP);
    if (serial)
        startWorker(std::move(ticket), &SerialScanWorker,
                    QStringLiteral("Didn\u2019t Create a COM Search Thread"));
    else
        startWorker(std::move(ticket), &NetScanWorker,
                    QStringLiteral("Didn\u2019t Create a IP Search Thread"));
}

void TdlgSearchPort::startWorker(std::shared_ptr<ScanTicket> ticket, void (*routine)(ScanHost &),
                                 const QString &failureText)
{
    auto worker = std::make_unique<Worker>();
    worker->ticket = std::move(ticket);
    // Identifies the entry later. The address stays the same when the unique_ptr is moved into
    // m_workers.
    const Worker *id = worker.get();
    auto body = [this, routine, id, ticket = worker->ticket] {
        DialogHost host(this, m_inbox, ticket);
        routine(host);
        // The inbox keeps its order, so a report posted by the routine starts before this item. It
        // may still run inside the report's message box, which is why m_finishing exists.
        m_inbox->post([this, id] { workerEnded(id); });
    };
    try {
        // If the factory throws, the thread member is still empty, so the entry can be destroyed
        // without a join.
        worker->thread = threadFactory()(std::move(body));
    } catch (const std::system_error &) {
        // The dialog stays running until Stop.
        Dialogs::information(this, failureText);
        return;
    }
    // The thread may already have posted its end, but that item needs this thread's message loop,
    // so the entry is in place before workerEnded looks for it.
    m_workers.push_back(std::move(worker));
}

void TdlgSearchPort::workerEnded(const Worker *worker)
{
    // Runs as the worker's last posted item, so the join waits just for the thread to return from
    // its body. Erasing invalidates the iterator, hence the break.
    for (auto it = m_workers.begin(); it != m_workers.end(); ++it) {
        if (it->get() == worker) {
            (*it)->thread.join();
            m_workers.erase(it);
            break;
        }
    }
    deleteWhenReleasedAndIdle();
}

// Called wherever one of the conditions may have turned: on release, at a worker's end and after a
// report. Whichever comes last triggers the deletion. It is deferred because the caller may be an
// item run by the Inbox, a child of this dialog.
void TdlgSearchPort::deleteWhenReleasedAndIdle()
{
    // Not while FinishScan's message box runs the message loop: the dialog is
    // still on the stack below it.
    if (m_releaseWhenIdle && m_workers.empty() && !m_finishing)
        deleteLater();
}

// Does not wait for the worker. running() answers false from here on, and the entry stays in
// m_workers until the thread has ended.
void TdlgSearchPort::btnCancelClick()
{
    SearchRunning = false;
    Panel1->clear();
    showRunning(false);
}

// Closing leaves SearchRunning as it is, so a scan in progress goes on behind the closed dialog.
void TdlgSearchPort::Button1Click() { reject(); }

void TdlgSearchPort::FinishScan(int total, const QStringList &found)
{
    // The message box below runs the message loop, in which workerEnded can empty m_workers.
    // Without this flag a released dialog could then be deleted while this method is still
    // running.
    m_finishing = true;
    SearchRunning = false;
    Panel1->clear();
    // After the dialog has closed, the report belongs to the main window.
    QWidget *owner = isVisible() ? static_cast<QWidget *>(this) : &m_main;
    const QString caption = QStringLiteral("提示");
    if (total < 1) {
        Dialogs::show(owner, {caption, SearchRules::nothingFoundText(), Dialogs::Icon::Information,
                              Dialogs::Buttons::Ok});
    } else if (Dialogs::show(owner, {caption, SearchRules::foundQuestionText(total), Dialogs::Icon::Question,
                                     Dialogs::Buttons::YesNo}) == Dialogs::Answer::Yes) {
        m_main.addFoundEntries(found);
    }
    showRunning(false);
    m_finishing = false;
    // Repeats the check that workerEnded may have made in vain while the box was open.
    deleteWhenReleasedAndIdle();
}

void TdlgSearchPort::keyPressEvent(QKeyEvent *event)
{
    // Esc is Stop while a scan runs, and nothing otherwise: it never closes
    // the dialog.
    if (event->key() == Qt::Key_Escape) {
        if (btnCancel->isEnabled())
            btnCancel->click();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool TdlgSearchPort::eventFilter(QObject *watched, QEvent *event)
{
    // Casts to a focus event, so it may be called only after the event type has been tested, as
    // both uses below do.
    const auto leftByUser = [event] {
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        // Another window or a drop-down list taking the focus is no exit.
        return reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason;
    };
    if (watched == edDelay && event->type() == QEvent::FocusOut && leftByUser()) {
        // Checked once the focus has moved, so that the box can take it back.
        QMetaObject::invokeMethod(
            this, [this] { edDelayExit(); }, Qt::QueuedConnection);
        // The box still has to handle the focus change itself.
        return false;
    }
    auto *box = qobject_cast<QLineEdit *>(watched);
    if (!box || (box != edStartClockID && box != edEndClockID))
        return QDialog::eventFilter(watched, event);

    switch (event->type()) {
    case QEvent::FocusIn:
        // A box that gets the focus back after a refusal is still modified, so the older text is
        // kept. Example: "00" is shortened to "0" and left; the focus returns, and Esc brings back
        // "00", not "0".
        if (!box->isModified())
            m_textOnEntry[box] = box->text();
        break;
    case QEvent::FocusOut:
        if (leftByUser() && box->isModified()) {
            QMetaObject::invokeMethod(
                this,
                [this, box] {
                    // Runs from the message loop, when the dialog may already be closed; an
                    // incomplete text is then left without a message.
                    if (!box->hasAcceptableInput() && isVisible()) {
                        Sound::refusalBeep();
                        box->setFocus();
                        Dialogs::error(
                            this, QStringLiteral("Invalid input value.  Use escape key to abandon changes"));
                    } else if (box->hasAcceptableInput()) {
                        // The accepted text becomes the one that the next entry remembers for Esc.
                        box->setModified(false);
                    }
                },
                Qt::QueuedConnection);
        }
        break;
    case QEvent::KeyPress:
        if (static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape && box->isModified()) {
            box->setText(m_textOnEntry.value(box));
            box->setModified(false);
            // Swallowed, so that this Esc does not reach keyPressEvent and stop a running scan as
            // well. With an unmodified box it passes on and does act as Stop.
            return true;
        }
        break;
    default: break;
    }
    return QDialog::eventFilter(watched, event);
}

void stopAllSearches(TfrmMain &main)
{
    SearchRunning = false;
    // No ticket is made for this generation, so none is current any more. Flag and counter change
    // before the first deletion, which lets the workers of the other dialogs wind down meanwhile.
    ++g_generation;
    // Each dialog waits for its workers' probes in progress.
    const QList<TdlgSearchPort *> dialogs = main.findChildren<TdlgSearchPort *>();
    // Deleted directly rather than through deleteLater, so that the workers are joined by the time
    // this function returns. The list is a copy, which the deletions do not disturb.
    for (TdlgSearchPort *dialog : dialogs)
        delete dialog;
}

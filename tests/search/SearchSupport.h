// What the search dialog's tests share: a dialog opened over a page fixture's
// main window, a gate that holds the scan's worker inside one probe, and gates
// that tell the workers of successive Starts apart and hold each at a point
// of its loop.
#pragma once

#include "search/SearchPort.h"
#include "tests/support/FakeHalvex.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Holds the worker at the CallClock of one device number until released.
class ProbeGate {
public:
    static std::shared_ptr<ProbeGate> at(FakeHalvex &fake, int clockId)
    {
        auto gate = std::make_shared<ProbeGate>();
        const std::string id = std::to_string(clockId);
        fake.beforeEachCall([gate, id](const FakeHalvex::Call &call) {
            if (call.name == "CallClock" && call.args.at(1) == id)
                gate->hold();
        });
        return gate;
    }
    bool inside() const
    {
        std::lock_guard lock(m_mutex);
        return m_inside;
    }
    void release()
    {
        {
            std::lock_guard lock(m_mutex);
            m_released = true;
        }
        m_changed.notify_all();
    }

private:
    void hold()
    {
        std::unique_lock lock(m_mutex);
        m_inside = true;
        m_changed.wait(lock, [this] { return m_released; });
    }
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_inside = false;
    bool m_released = false;
};

// Numbers the dialog's worker threads (1 for the first Start, 2 for the next)
// through its thread factory, and holds a worker at one point of its loop: at
// the start of its thread, or at the n-th call of a library function it makes.
// What a worker calls from its release on is kept. Restores the factory on
// destruction.
class WorkerGates {
public:
    struct Point {
        std::string call; // empty: the start of the thread
        int occurrence = 1;
    };

    explicit WorkerGates(FakeHalvex &fake) : m_state(std::make_shared<State>())
    {
        m_previous = TdlgSearchPort::setThreadFactory([state = m_state](std::function<void()> body) {
            int worker = 0;
            {
                std::lock_guard lock(state->mutex);
                worker = ++state->started;
            }
            return std::thread([state, worker, body = std::move(body)] {
                state->begin(worker);
                body();
                state->end(worker);
            });
        });
        fake.beforeEachCall([state = m_state](const FakeHalvex::Call &call) { state->called(call); });
    }
    ~WorkerGates()
    {
        TdlgSearchPort::setThreadFactory(m_previous);
        std::lock_guard lock(m_state->mutex);
        for (auto &[worker, gate] : m_state->gates)
            gate.released = true;
        m_state->changed.notify_all();
    }
    WorkerGates(const WorkerGates &) = delete;
    WorkerGates &operator=(const WorkerGates &) = delete;

    void holdAt(int worker, Point point)
    {
        std::lock_guard lock(m_state->mutex);
        m_state->gates[worker].point = std::move(point);
    }
    // True once the worker has come to its point (also after its release).
    bool reached(int worker) const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->gates[worker].reached;
    }
    void release(int worker) { m_state->release(worker); }
    bool ended(int worker) const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->gates[worker].ended;
    }
    // The worker's calls from its release on.
    std::vector<std::string> callsFromRelease(int worker) const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->gates[worker].calls;
    }
    // At the next SelectCommStyle (inside Start, as it raises the flag for its
    // new scan) worker is released, and Start goes on only when that worker
    // has ended: whatever it does then, it does while Start is under way. The
    // wait is bounded, for a worker that waits for the dialog instead.
    void releaseInsideNextStart(int worker)
    {
        std::lock_guard lock(m_state->mutex);
        m_state->releaseAtStart = worker;
    }

private:
    struct Gate {
        Point point{"-", 0};
        int seen = 0;
        bool reached = false;
        bool released = false;
        bool ended = false;
        std::vector<std::string> calls;
    };
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        int started = 0;
        std::map<std::thread::id, int> workers;
        std::map<int, Gate> gates;
        int releaseAtStart = 0;

        void begin(int worker)
        {
            std::unique_lock lock(mutex);
            workers[std::this_thread::get_id()] = worker;
            Gate &gate = gates[worker];
            if (gate.point.call.empty())
                holdHere(lock, gate);
        }
        void end(int worker)
        {
            std::lock_guard lock(mutex);
            gates[worker].ended = true;
            changed.notify_all();
        }
        void called(const FakeHalvex::Call &call)
        {
            std::unique_lock lock(mutex);
            if (call.name == "SelectCommStyle" && releaseAtStart != 0) {
                const int worker = std::exchange(releaseAtStart, 0);
                gates[worker].released = true;
                changed.notify_all();
                changed.wait_for(lock, std::chrono::seconds(30), [&] { return gates[worker].ended; });
                return;
            }
            const auto found = workers.find(std::this_thread::get_id());
            if (found == workers.end())
                return;
            Gate &gate = gates[found->second];
            if (!gate.reached && call.name == gate.point.call && ++gate.seen == gate.point.occurrence)
                holdHere(lock, gate);
            if (gate.reached)
                gate.calls.push_back(call.text());
        }
        void release(int worker)
        {
            std::lock_guard lock(mutex);
            gates[worker].released = true;
            changed.notify_all();
        }
        void holdHere(std::unique_lock<std::mutex> &lock, Gate &gate)
        {
            gate.reached = true;
            changed.wait(lock, [&] { return gate.released; });
        }
    };

    std::shared_ptr<State> m_state;
    TdlgSearchPort::ThreadFactory m_previous;
};

// Ports, range and page set as a test needs them; nothing else changed.
inline void useSerial(TdlgSearchPort &d, const QStringList &ports, int selected, const QString &first,
                      const QString &last)
{
    d.PageControl1->setCurrentWidget(d.TabSheet1);
    d.cbPort->clear();
    d.cbPort->addItems(ports);
    d.cbPort->setCurrentIndex(selected);
    d.edStartClockID->setText(first);
    d.edEndClockID->setText(last);
}

// A loopback address is typed before any Start: the default is never probed.
inline void useNet(TdlgSearchPort &d, const QString &address, const QString &port, const QString &first,
                   const QString &last)
{
    d.PageControl1->setCurrentWidget(d.TabSheet2);
    d.edt_ipaddr->setText(address);
    d.edt_ipport->setText(port);
    d.edStartClockID->setText(first);
    d.edEndClockID->setText(last);
}

inline bool idle(const TdlgSearchPort &d)
{
    return d.btnOK->isEnabled() && !d.btnCancel->isEnabled() && d.Panel1->isHidden() &&
           d.Shape1->isHidden() && d.Panel1->text().isEmpty();
}

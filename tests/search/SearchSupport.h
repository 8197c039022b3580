// What the search dialog's tests share: a dialog opened over a page fixture's
// main window, and a gate that holds the scan's worker inside one probe.
#pragma once

#include "search/SearchPort.h"
#include "tests/support/FakeHalvex.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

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

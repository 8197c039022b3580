// Status rows, with a terminal event when one is due, through TerminalStatusStore.
#include "clockd/StoreWriter.h"

#include "archive/TerminalStatus.h"
#include "clockd/EventJson.h"

#include <QDateTime>

namespace Clockd {
namespace {

class StoreWriter final : public StatusWriter {
public:
    explicit StoreWriter(std::unique_ptr<Archive::TerminalStatusStore> store) : m_store(std::move(store)) {}

    // The new row goes in first and the old one is removed after it, so a failed upsert leaves the
    // terminal's earlier row standing. Either failure returns false with the store's error.
    bool write(const TerminalWatch &w, const TerminalWatch::Event *event, QString *error) override
    {
        Archive::TerminalStatus row = w.status();
        row.updatedAt = QDateTime::currentDateTime();
        row.collector = Archive::thisCollector();
        // The event's payload comes from the status kept at the change, the row from the watch as
        // it is now. An offline event told late thus still says offline beside a row already
        // online again.
        const bool written =
            event ? m_store->upsertWithEvent(
                        row, terminalEventPayload(event->status, stateText(event->state)), error)
                  : m_store->upsert(row, error);
        if (!written)
            return false;
        // The row kept under its entry before the terminal first answered.
        if (!w.writtenTerminal().isEmpty() && w.writtenTerminal() != row.terminal)
            return m_store->remove(w.writtenTerminal(), error);
        return true;
    }

private:
    std::unique_ptr<Archive::TerminalStatusStore> m_store;
};

} // namespace

std::unique_ptr<StatusWriter> openStoreWriter(const QString &location, QString *error)
{
    auto store = Archive::TerminalStatusStore::open(location, error);
    if (!store)
        return nullptr;
    return std::make_unique<StoreWriter>(std::move(store));
}

} // namespace Clockd

// What the outbox must hold after any way of storing records: exactly one
// swipe event for every stored record and none for anything else, each
// terminal's events in the order of its records' positions. Read through the
// outbox itself, from the beginning, by a destination of its own that goes
// again afterwards.
#pragma once

#include "archive/Outbox.h"
#include "archive/RecordArchive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

namespace archivetest {

// Every event in delivery order, read in pages by a destination of its own.
inline std::vector<Archive::OutboxEvent> everyEvent(Archive::Outbox &outbox)
{
    const QString reader = QStringLiteral("every-event reader");
    std::vector<Archive::OutboxEvent> events;
    QString error;
    EXPECT_TRUE(outbox.start(reader, Archive::StartAt::Beginning, &error)) << error.toStdString();
    int64_t after = 0;
    std::vector<Archive::OutboxEvent> page;
    for (;;) {
        if (!outbox.readAfter(reader, after, 5000, page, &error)) {
            ADD_FAILURE() << error.toStdString();
            break;
        }
        if (page.empty())
            break;
        after = page.back().id;
        events.insert(events.end(), page.begin(), page.end());
    }
    EXPECT_TRUE(outbox.forget(reader, &error)) << error.toStdString();
    return events;
}

inline void expectOneEventPerStoredRecord(const QString &location, Archive::RecordArchive &archive)
{
    QString error;
    auto outbox = Archive::Outbox::open(location, &error);
    ASSERT_TRUE(outbox) << error.toStdString();
    using Key = std::pair<QString, int64_t>; // terminal, position
    std::vector<Key> stored;
    ASSERT_TRUE(archive.query(
        {},
        [&](const Archive::StoredRecord &r) {
            stored.emplace_back(r.terminal, r.position);
            return true;
        },
        &error))
        << error.toStdString();
    std::sort(stored.begin(), stored.end());

    std::vector<Key> events;
    std::map<QString, int64_t> lastPosition;
    int64_t outOfOrder = 0;
    for (const Archive::OutboxEvent &event : everyEvent(*outbox)) {
        if (event.kind != QStringLiteral("swipe"))
            continue;
        ASSERT_TRUE(event.record) << "swipe event " << event.id << " without its record";
        const auto [last, first] = lastPosition.try_emplace(event.terminal, event.record->position);
        if (!first) {
            outOfOrder += event.record->position <= last->second ? 1 : 0;
            last->second = event.record->position;
        }
        events.emplace_back(event.terminal, event.record->position);
    }
    EXPECT_EQ(outOfOrder, 0) << "events of a terminal out of its records' order";
    std::sort(events.begin(), events.end());
    EXPECT_EQ(events.size(), stored.size()) << "events against stored records";
    EXPECT_TRUE(events == stored) << "the events are not exactly the stored records";
}

} // namespace archivetest

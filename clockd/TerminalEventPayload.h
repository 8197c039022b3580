// The payload of a terminal event (the outbox's JSON object written with a
// status row): the terminal's state and its status as the row has it.
#pragma once

#include "archive/TerminalStatus.h"

#include <QDateTime>
#include <QString>

namespace Clockd {

// {"state", "online", "since", "last_seen", "last_error", "clock_drift_s",
// "records_held", "version"}: state "online", "offline" or "drift"; the
// texts as the row has them (empty: none, as clockctl status --json writes
// them), a time or number the row has not is null; times as eventTimeText
// writes them.
QString terminalEventPayload(const Archive::TerminalStatus &row, const QString &state);

// ISO 8601 to the second with the offset from UTC, always written out
// ("2027-01-03T08:00:00+08:00", also "+00:00"): a receiver elsewhere reads
// the moment without knowing this machine's zone. Empty for no time.
QString eventTimeText(const QDateTime &time);

} // namespace Clockd

// The collector's writer of status rows into the archive's table
// terminal_status, on the worker's own connection: a row that tells a change
// of the terminal's state carries its terminal event for the outbox in the
// same transaction.
#pragma once

#include "clockd/Collector.h"

#include <QString>

#include <memory>

namespace Clockd {

// A writer over its own connection to the archive at location; nullptr and
// *error when it cannot be opened.
std::unique_ptr<StatusWriter> openStoreWriter(const QString &location, QString *error);

} // namespace Clockd

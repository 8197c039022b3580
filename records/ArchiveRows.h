// An archived record as a row of the record list, so that the record page's
// query and clockctl export show and write it exactly as a download does.
#pragma once

#include "archive/ArchivedRecord.h"
#include "records/RecordRows.h"

#include <string>

namespace RecordRows {

// The row the download that took the record would have listed; its texts are
// appended to store.
Row fromArchived(const Archive::ArchivedRecord &record, std::string &store);

} // namespace RecordRows

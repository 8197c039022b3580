// Swipes stored as a collection that keeps the terminal's records stores
// them: the terminal's new swipes, then a download of all it holds, no clear
// (the archive takes only the new ones). For the tests of what reads the
// archive and its outbox.
#pragma once

#include "archive/RecordArchive.h"
#include "tests/archive/TerminalModel.h"

#include <gtest/gtest.h>

namespace archivetest {

inline void storeSwipes(Archive::RecordArchive &archive, TerminalModel &model, const QString &terminal, int swipes,
                        const QString &entry = QStringLiteral("01,127.0.0.1,8000"))
{
    model.swipe(swipes);
    QString error;
    auto intake = archive.begin(terminal, entry, 1000, &error);
    ASSERT_TRUE(intake) << error.toStdString();
    for (const auto &r : model.download(false))
        ASSERT_TRUE(intake->add(r)) << intake->error().toStdString();
    ASSERT_TRUE(intake->finish(Archive::ClearOutcome::NotSent)) << intake->error().toStdString();
}

} // namespace archivetest

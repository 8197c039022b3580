// The record archive in SQLite: one card's swipes of one day among 1,000,000
// stored swipes (filled once through the intake into a temporary file), and a
// download of 100,000 records collected into a new file, as the collector
// writes them (batched transactions, full synchronisation).
#include "archive/RecordArchive.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

using namespace Archive;

namespace {

// The record generator and the query benchmark both use this, so the cards looked up, 9100000 to
// 9104999, are the same set that was stored.
constexpr int kCards = 5000;
// With 200,000 records to a terminal, this puts 1,000 of them on each day, one every 86.4 seconds.
constexpr int kDays = 200;

QTemporaryDir &scratch()
{
    static QTemporaryDir dir;
    return dir;
}

// Record n of a terminal: cards in turn, times spread over kDays days, so a
// card has about one swipe a day on each terminal.
ArchivedRecord recordNumber(int terminal, int n)
{
    // Neither memcpy below copies a terminator; zeroing the struct first leaves any bytes after
    // the copied text at zero.
    TClockRecord r{};
    // 7 shares no factor with kCards, so 5,000 records in a row carry 5,000 different cards.
    // Terminal 2's record 3 gets 21 + 2 = 23, card 9100023.
    const std::string card = "9" + std::to_string(100000 + (n * 7 + terminal) % kCards);
    std::memcpy(r.cardNo, card.data(), card.size());
    // The product is formed in 64 bits because n * 17,280,000 no longer fits an int from n = 125
    // on. Record 1000 lands on 86,400 seconds, the start of the second day.
    const int seconds = static_cast<int>(static_cast<int64_t>(n) * kDays * 86400 / 200000);
    const QDateTime time = QDateTime(QDate(2024, 1, 1), QTime(0, 0)).addSecs(seconds + terminal);
    const QByteArray text = time.toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1();
    std::memcpy(r.swipeTime, text.constData(), static_cast<std::size_t>(text.size()));
    r.flag = n % 3;
    r.amount = n % 4 == 0 ? 25 : 0;
    r.balance = r.amount ? 1000 : 0;
    r.serialNo = n;
    return ArchivedRecord::fromClockRecord(terminal + 1, r);
}

// The records of one terminal, made before any timing.
const std::vector<ArchivedRecord> &recordsOf(int terminal, int count)
{
    static std::map<std::pair<int, int>, std::vector<ArchivedRecord>> made;
    // Adding another key to a std::map moves no existing element, so references returned earlier
    // stay valid.
    auto &records = made[{terminal, count}];
    if (records.empty()) {
        records.reserve(static_cast<std::size_t>(count));
        for (int n = 0; n < count; ++n)
            records.push_back(recordNumber(terminal, n));
    }
    return records;
}

// Stops at the first failure and returns false with the reason in error, which must not be null.
bool collect(RecordArchive &archive, int terminal, const std::vector<ArchivedRecord> &records, QString *error)
{
    auto intake = archive.begin(QStringLiteral("SN-%1").arg(terminal), QStringLiteral("bench"), 0, error);
    if (!intake)
        return false;
    for (const ArchivedRecord &record : records) {
        if (!intake->add(record)) {
            *error = intake->error();
            return false;
        }
    }
    // finish runs only after a successful commit.
    if (!intake->commit() || !intake->finish(ClearOutcome::Confirmed)) {
        *error = intake->error();
        return false;
    }
    return true;
}

// 1,000,000 swipes of five terminals, filled once.
RecordArchive &millionSwipes()
{
    // The initialiser runs on the first call only. It calls scratch() before the archive exists,
    // so at exit the archive is destroyed before its directory.
    static std::unique_ptr<RecordArchive> archive = [] {
        QString error;
        auto opened = RecordArchive::open(scratch().filePath(QStringLiteral("million.sqlite")), &error);
        for (int terminal = 0; opened && terminal < 5; ++terminal) {
            // Built here and dropped after each terminal, whereas recordsOf would keep all the
            // records in memory until exit.
            const std::vector<ArchivedRecord> records = [&] {
                std::vector<ArchivedRecord> made;
                for (int n = 0; n < 200000; ++n)
                    made.push_back(recordNumber(terminal, n));
                return made;
            }();
            if (!collect(*opened, terminal, records, &error))
                opened.reset();
        }
        if (!opened)
            qFatal("cannot fill the archive: %s", qPrintable(error));
        return opened;
    }();
    return *archive;
}

void BM_QueryOneCardOneDay(benchmark::State &state)
{
    // Fetched before the loop so that filling the archive is not timed.
    RecordArchive &archive = millionSwipes();
    Query query;
    int day = 0;
    int64_t found = 0;
    for (auto _ : state) {
        query.from = QDateTime(QDate(2024, 1, 1).addDays(day % kDays), QTime(0, 0));
        query.to = query.from.addDays(1);
        // The card moves on by 37 each iteration: day 1 asks for 9100037. At day 200 the date is
        // back at 1 January, but the card is 9102400, so the query still differs.
        query.card = QStringLiteral("9%1").arg(100000 + day * 37 % kCards);
        ++day;
        QString error;
        if (!archive.query(
                query,
                [&](const StoredRecord &) {
                    ++found;
                    return true;
                },
                &error))
            state.SkipWithError(qPrintable(error));
    }
    // An average near zero would show that the queries match nothing and the timing means little.
    state.counters["swipes_found_per_query"] =
        benchmark::Counter(static_cast<double>(found) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_QueryOneCardOneDay)->Unit(benchmark::kMillisecond);

void BM_CollectDownloadIntoNewFile(benchmark::State &state)
{
    const int count = static_cast<int>(state.range(0));
    const std::vector<ArchivedRecord> &records = recordsOf(0, count);
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Each iteration gets its own file, so none adds to the records of the one before.
        const QString path = scratch().filePath(QStringLiteral("collect-%1.sqlite").arg(++run));
        QString error;
        auto archive = RecordArchive::open(path, &error);
        // Opening the file is left out of the time, but the archive goes out of scope with the
        // clock running, so closing it counts.
        state.ResumeTiming();
        if (!archive || !collect(*archive, 0, records, &error))
            state.SkipWithError(qPrintable(error));
    }
    state.SetItemsProcessed(state.iterations() * count);
}
// The fixed count keeps the library from repeating this slow run until its minimum time is
// reached.
BENCHMARK(BM_CollectDownloadIntoNewFile)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();

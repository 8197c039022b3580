// One poll of clockd's collection (pollTerminal) against the in-process
// emulator over loopback TCP and an SQLite archive, with and without the
// terminal's live queue read first: what live reading adds to a poll of an
// idle terminal (the call and the count, nothing to download) and to a poll
// that downloads, stores and clears one new swipe. requests_per_poll counts
// the requests the emulator received.
#include "archive/RecordArchive.h"
#include "clockd/TerminalPoll.h"
#include "device/Halvex.h"
#include "platform/AppDir.h"
#include "sim/Simulator.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <memory>

namespace {

struct Site {
    Site()
    {
        port = sim.addTcp("127.0.0.1", 0, {1});
        entry = QString("01,127.0.0.1,%1").arg(port);
        QString error;
        archive = Archive::RecordArchive::open(dir.filePath("records.sqlite"), &error);
        if (!archive)
            std::fprintf(stderr, "%s\n", qPrintable(error));
    }

    QTemporaryDir dir;
    sim::Simulator sim;
    int port = 0;
    QString entry;
    std::unique_ptr<Archive::RecordArchive> archive;
    std::atomic<bool> stop{false};
};

void poll(benchmark::State &state, bool swipeEach)
{
    Site site;
    if (!site.archive) {
        state.SkipWithError("no archive");
        return;
    }
    Clockd::PollSettings settings;
    settings.readLive = state.range(0) != 0;
    settings.nothingNewAt = 0;
    const uint64_t before = site.sim.stats().framesIn;
    int swipes = 0;
    for (auto _ : state) {
        if (swipeEach) {
            state.PauseTiming();
            site.sim.swipe(1, "B" + std::to_string(++swipes));
            state.ResumeTiming();
        }
        const Clockd::PollOutcome o = Clockd::pollTerminal(*site.archive, site.entry, settings, site.stop);
        benchmark::DoNotOptimize(o.live.size());
        if (!o.watch.answered || (swipeEach && settings.readLive && o.live.size() != 1)) {
            state.SkipWithError("the poll did not read what it should");
            return;
        }
    }
    state.counters["requests_per_poll"] = benchmark::Counter(
        static_cast<double>(site.sim.stats().framesIn - before) / static_cast<double>(state.iterations()));
}

void BM_PollIdleTerminal(benchmark::State &state) { poll(state, false); }
BENCHMARK(BM_PollIdleTerminal)->ArgName("live")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_PollOneNewSwipe(benchmark::State &state) { poll(state, true); }
BENCHMARK(BM_PollOneNewSwipe)->ArgName("live")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const std::string missing = Halvex::load(AppDir::programDir().toStdString());
    if (!missing.empty()) {
        std::fprintf(stderr, "%s\n", missing.c_str());
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The device library against the emulator, each beside a raw loopback
// transfer of the same bytes in the same run; the ratios are printed at the
// end:
//  - ReadClockTime round trip vs a raw TCP exchange of the same byte counts
//    (goal: at most 1.5 times the raw time);
//  - ReadAllRecord of 100,000 records vs a raw TCP transfer of the same bytes
//    (goal: at least 50 % of the raw throughput), BatchReadRecord likewise;
//  - ReadAllRecord over a pseudo-terminal paced at 115200 baud: the share of
//    the line rate (goal: at least 85 %).
#include "bench/RawLoopback.h"
#include "bench/ScriptedTerminal.h"
#include "halvex/halvex.h"
#include "halvex/wire/Frame.h"
#include "halvex/wire/Payloads.h"
#include "sim/Simulator.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

constexpr int kRecords = 100000;
constexpr int kPacedRecords = 400;
constexpr int kPacedBaud = 115200;

// Bytes on the wire for a read-all download of n records in frames of perFrame.
std::size_t streamBytes(std::size_t n, std::size_t perFrame)
{
    const std::size_t frames = n == 0 ? 1 : (n + perFrame - 1) / perFrame;
    return n * hxwire::kRecordSize +
           frames * (hxwire::kHeaderSize + hxwire::kTrailerSize + hxwire::kBatchHeaderSize);
}

struct Emulator {
    sim::Simulator sim;
    int port = 0;
    HxHandle handle = 0;

    explicit Emulator(int records)
    {
        port = sim.addTcp("127.0.0.1", 0, {1});
        if (records > 0)
            sim.fill(1, records);
        SetPortTimeOut(2000);
        SetCmdVerify(1);
        handle = OpenClientSocket("127.0.0.1", port);
        if (handle <= 0 || !CallClock(handle, 1))
            std::abort();
    }
    ~Emulator() { CloseClientSocket(handle); }
};

int32_t countRecord(void *info, HxClockRecord *rec)
{
    ++*static_cast<int *>(info);
    benchmark::DoNotOptimize(rec->amount);
    return 1;
}

void noEstimate(intptr_t, intptr_t) {}

void BM_ReadClockTime(benchmark::State &state)
{
    static Emulator emu(0);
    double t = 0;
    for (auto _ : state) {
        if (!ReadClockTime(emu.handle, &t))
            state.SkipWithError("ReadClockTime failed");
        benchmark::DoNotOptimize(t);
    }
}
BENCHMARK(BM_ReadClockTime)->UseRealTime();

// The library alone against a terminal that answers from a ready frame.
void BM_ReadClockTime_LibraryOnly(benchmark::State &state)
{
    static bench::ScriptedTerminal terminal(0, 1);
    static HxHandle h = [] {
        SetPortTimeOut(2000);
        const HxHandle handle = OpenClientSocket("127.0.0.1", terminal.port());
        if (handle <= 0 || !CallClock(handle, 1))
            std::abort();
        return handle;
    }();
    double t = 0;
    for (auto _ : state) {
        if (!ReadClockTime(h, &t))
            state.SkipWithError("ReadClockTime failed");
        benchmark::DoNotOptimize(t);
    }
}
BENCHMARK(BM_ReadClockTime_LibraryOnly)->UseRealTime();

void BM_RawExchange_ReadClockTimeBytes(benchmark::State &state)
{
    // The request frame and the reply frame of ReadClockTime.
    static bench::RawPeer peer(hxwire::kHeaderSize + hxwire::kTrailerSize,
                               hxwire::kHeaderSize + hxwire::kTrailerSize + hxwire::kDateTimeSize);
    for (auto _ : state)
        if (!peer.round())
            state.SkipWithError("raw exchange failed");
}
BENCHMARK(BM_RawExchange_ReadClockTimeBytes)->UseRealTime();

Emulator &recordEmulator()
{
    static Emulator emu(kRecords);
    return emu;
}

// Downloads every record once a round and releases the terminal, which keeps
// its records for the next round. afterChange: the emulator is told before
// each round that its records changed, so it encodes every record afresh
// instead of sending the wire bytes it kept: the first download after a change.
void downloadRounds(benchmark::State &state, bool afterChange)
{
    auto &emu = recordEmulator();
    for (auto _ : state) {
        if (afterChange) {
            state.PauseTiming();
            emu.sim.withTerminal(1, [](sim::TerminalState &) {});
            state.ResumeTiming();
        }
        int count = 0;
        const int32_t n = ReadAllRecord(emu.handle, &count, countRecord, noEstimate);
        if (n != kRecords || count != kRecords)
            state.SkipWithError("download incomplete");
        UnCallClock(emu.handle);
        CallClock(emu.handle, 1);
    }
    state.SetBytesProcessed(state.iterations() *
                            static_cast<int64_t>(streamBytes(kRecords, hxwire::kMaxRecordsPerFrame)));
}

void BM_ReadAllRecord100k(benchmark::State &state) { downloadRounds(state, false); }
BENCHMARK(BM_ReadAllRecord100k)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ReadAllRecord100k_AfterChange(benchmark::State &state) { downloadRounds(state, true); }
BENCHMARK(BM_ReadAllRecord100k_AfterChange)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The library alone: the same download from a terminal that sends bytes
// encoded in advance.
void BM_ReadAllRecord100k_LibraryOnly(benchmark::State &state)
{
    static bench::ScriptedTerminal terminal(kRecords, hxwire::kMaxRecordsPerFrame);
    static HxHandle h = [] {
        SetPortTimeOut(2000);
        SetCmdVerify(1);
        const HxHandle handle = OpenClientSocket("127.0.0.1", terminal.port());
        if (handle <= 0 || !CallClock(handle, 1))
            std::abort();
        return handle;
    }();
    for (auto _ : state) {
        int count = 0;
        if (ReadAllRecord(h, &count, countRecord, noEstimate) != kRecords)
            state.SkipWithError("download incomplete");
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(terminal.streamBytes()));
}
BENCHMARK(BM_ReadAllRecord100k_LibraryOnly)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_BatchReadRecord100k(benchmark::State &state)
{
    auto &emu = recordEmulator();
    HxBatchRecord batch[HX_BATCH_MAX];
    for (auto _ : state) {
        int total = 0;
        for (int guard = 0; guard < kRecords; ++guard) {
            const int32_t n = BatchReadRecord(emu.handle, batch, HX_BATCH_MAX);
            if (n <= 0)
                break;
            total += n;
        }
        if (total != kRecords)
            state.SkipWithError("batch download incomplete");
        UnCallClock(emu.handle);
        CallClock(emu.handle, 1);
    }
}
BENCHMARK(BM_BatchReadRecord100k)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_RawTransfer_ReadAllBytes(benchmark::State &state)
{
    static bench::RawPeer peer(hxwire::kHeaderSize + hxwire::kTrailerSize + 6,
                               streamBytes(kRecords, hxwire::kMaxRecordsPerFrame));
    for (auto _ : state)
        if (!peer.round())
            state.SkipWithError("raw transfer failed");
    state.SetBytesProcessed(state.iterations() *
                            static_cast<int64_t>(streamBytes(kRecords, hxwire::kMaxRecordsPerFrame)));
}
BENCHMARK(BM_RawTransfer_ReadAllBytes)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same bytes as the batch download: one request and reply per 50 records.
void BM_RawExchange_BatchBytes(benchmark::State &state)
{
    constexpr std::size_t frame = hxwire::kHeaderSize + hxwire::kTrailerSize;
    static bench::RawPeer peer(frame + 6,
                               frame + hxwire::kBatchHeaderSize + HX_BATCH_MAX * hxwire::kRecordSize);
    for (auto _ : state)
        for (int i = 0; i < kRecords / HX_BATCH_MAX + 1; ++i)
            if (!peer.round())
                state.SkipWithError("raw exchange failed");
}
BENCHMARK(BM_RawExchange_BatchBytes)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ReadAllRecordPaced115200(benchmark::State &state)
{
    const auto dir = std::filesystem::temp_directory_path() /
                     ("halvex-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    ::setenv("HALVEX_COM_DIR", dir.c_str(), 1);
    sim::Simulator s;
    s.addPty("COM9", {1}, dir.string(), kPacedBaud);
    s.fill(1, kPacedRecords);
    SetPortTimeOut(2000);
    SetCmdVerify(1);
    const HxHandle h = OpenCommPort(9, kPacedBaud);
    if (h <= 0 || !CallClock(h, 1)) {
        state.SkipWithError("paced port did not open");
        return;
    }
    for (auto _ : state) {
        int count = 0;
        if (ReadAllRecord(h, &count, countRecord, noEstimate) != kPacedRecords)
            state.SkipWithError("paced download incomplete");
    }
    ClosePortHandle(h);
    std::filesystem::remove_all(dir);
    // The frames per stream on a serial line are the library's choice (64).
    const double bytes = static_cast<double>(streamBytes(kPacedRecords, 64));
    state.counters["line_bytes_per_s"] = benchmark::Counter(
        bytes * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["line_rate_bytes_per_s"] = kPacedBaud / 10.0;
}
BENCHMARK(BM_ReadAllRecordPaced115200)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(2);

// Collects the real times per benchmark and prints the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const auto &r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred)
                continue;
            times[r.run_name.function_name] = r.GetAdjustedRealTime();
            if (r.counters.count("line_bytes_per_s"))
                lineShare = r.counters.at("line_bytes_per_s").value /
                            r.counters.at("line_rate_bytes_per_s").value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        auto ratio = [&](const char *lib, const char *raw) {
            if (!times.count(lib) || !times.count(raw) || times[raw] <= 0)
                return -1.0;
            return times[lib] / times[raw];
        };
        std::printf("\n== ratios\n");
        std::printf("ReadClockTime / raw exchange:         %.2f x  (goal <= 1.5)\n",
                    ratio("BM_ReadClockTime", "BM_RawExchange_ReadClockTimeBytes"));
        std::printf("  library alone (ready frames) / raw:  %.2f x\n",
                    ratio("BM_ReadClockTime_LibraryOnly", "BM_RawExchange_ReadClockTimeBytes"));
        const double all = ratio("BM_ReadAllRecord100k", "BM_RawTransfer_ReadAllBytes");
        std::printf("ReadAllRecord throughput / raw:       %.0f %%  (goal >= 50)\n",
                    all > 0 ? 100.0 / all : -1.0);
        const double changed = ratio("BM_ReadAllRecord100k_AfterChange", "BM_RawTransfer_ReadAllBytes");
        std::printf("  first download after a change / raw: %.0f %%\n",
                    changed > 0 ? 100.0 / changed : -1.0);
        const double alone = ratio("BM_ReadAllRecord100k_LibraryOnly", "BM_RawTransfer_ReadAllBytes");
        std::printf("  library alone (prebuilt frames) / raw: %.0f %%\n", alone > 0 ? 100.0 / alone : -1.0);
        const double batch = ratio("BM_BatchReadRecord100k", "BM_RawTransfer_ReadAllBytes");
        std::printf("BatchReadRecord throughput / raw:     %.0f %%\n", batch > 0 ? 100.0 / batch : -1.0);
        const double batchRounds = ratio("BM_BatchReadRecord100k", "BM_RawExchange_BatchBytes");
        std::printf("BatchReadRecord / raw 50-record rounds: %.2f x\n", batchRounds);
        std::printf("paced 115200 baud, share of line rate: %.0f %%  (goal >= 85)\n", lineShare * 100);
    }

private:
    std::map<std::string, double> times;
    double lineShare = -1;
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

// A recording stand-in for the device library, for unit and GUI tests.
//
// While a FakeHalvex lives, every device call of the program lands here: it is
// recorded in order with its arguments as printable texts, and answered from
// what the test scripted, or else as a device that answers everything would.
//
//   FakeHalvex fake;
//   fake.script("CallClock", {1, 0, 1});         // next three results
//   fake.setInts("ReadClockModeEx", {1, 2, 3, 4});
//   fake.setText("GetClockVersion", "V2.1");
//   ... run the code under test ...
//   EXPECT_EQ(fake.callNames(), (std::vector<std::string>{"SelectCommStyle", ...}));
//   EXPECT_EQ(fake.callsOf("SetClockTime")[0].args[1], "45000.5");
//
// Arguments are recorded as: integers in decimal, doubles in their shortest
// exact form, input texts decoded from code page 936 (UTF-8 here), "null" for
// a null input text, and "ptr"/"null" for every other pointer (output buffers,
// callbacks, the record address).
//
// Defaults when nothing is scripted: OpenCommPort and OpenClientSocket return
// handles 100, 101, ...; functions with a result code return 0; Boolean
// functions return 1; ReadAllRecord and BatchReadRecord hand out the scripted
// records. The program closes serial handles with close(): where that matters,
// script a real descriptor (pipe, eventfd) as the open's result.
//
// Only one fake is active at a time; a nested one shadows the outer one until
// it is destroyed. Calls from other threads (the search workers) are safe.
#pragma once

#include "device/Halvex.h"

#include <QString>

#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class FakeHalvex {
public:
    struct Call {
        std::string name;
        std::vector<std::string> args;
        // "CallClock(100,1)"
        std::string text() const;
        bool operator==(const Call &) const = default;
    };

    // What one call writes through its output arguments. ints go to the
    // integer places in parameter order (ReadClockModeEx: work, extra, system,
    // ring); places beyond the list are left as they were. text goes, cut to
    // the buffer's size with its terminating zero, into the text buffer;
    // extra into GetClockModel's 8 model bytes; real into a date-time place.
    struct Out {
        std::vector<int64_t> ints;
        std::optional<double> real;
        std::optional<std::string> text; // code page 936 bytes
        std::optional<std::string> extra;
    };

    FakeHalvex();
    ~FakeHalvex();
    FakeHalvex(const FakeHalvex &) = delete;
    FakeHalvex &operator=(const FakeHalvex &) = delete;

    // Results of the next calls of name, one per call; then the default.
    void script(const std::string &name, std::initializer_list<int64_t> results);
    void script(const std::string &name, const std::vector<int64_t> &results);
    // The result of name once its script has run out.
    void setDefault(const std::string &name, int64_t result);

    // What every later call of name writes (replaces earlier outputs).
    void setOut(const std::string &name, Out out);
    // One output per call; the last one stays for every call after it.
    void scriptOuts(const std::string &name, std::vector<Out> outs);
    // Shorthands of setOut.
    void setInts(const std::string &name, std::vector<int64_t> ints);
    void setReal(const std::string &name, double value);
    void setText(const std::string &name, const QString &text); // encoded as CP936
    void setBytes(const std::string &name, std::string bytes);

    // ReadAllRecord delivers these, one callback each, until the callback
    // answers stop; it returns the number delivered, or HX_READ_INCOMPLETE
    // when stopped. firstBatchMs goes to the first-batch callback beforehand.
    void setRecords(std::vector<HxClockRecord> records, int32_t firstBatchMs = 0);
    // Each BatchReadRecord takes the next records from this queue (at most the
    // number asked for and HX_BATCH_MAX) and returns how many it wrote.
    void setBatchRecords(std::vector<HxBatchRecord> records);
    // The check status that each delivered record held when its callback
    // returned (the program may rewrite it).
    std::vector<uint8_t> recordStatusesAfterCallback() const;

    // Runs hook after each later call of name has been recorded (before its
    // outputs are written), with the call's 1-based number among the calls of
    // name; a test acts there as a user would while the program waits.
    void onCall(const std::string &name, std::function<void(int)> hook);

    std::vector<Call> calls() const;
    std::vector<std::string> callNames() const;
    std::vector<Call> callsOf(const std::string &name) const;
    // Every call as text: {"SelectCommStyle(0)", "OpenCommPort(1,9600)", ...}.
    std::vector<std::string> trace() const;
    // Runs hook on the calling thread at every call, before the call is
    // recorded and answered and outside the fake's lock, so that a hook may
    // hold one thread (a search worker inside a probe) while others go on
    // calling.
    void beforeEachCall(std::function<void(const Call &)> hook);
    // Forgets the recorded calls; the scripts stay.
    void clear();
    // Forgets calls, scripts, outputs, records and the hook; handles start at
    // 100 again.
    void reset();

    // For the entry points that stand in for the library's functions.
    static FakeHalvex &active();
    // Records the call; the scripted result, if there is one.
    std::optional<int64_t> record(const std::string &name, std::vector<std::string> args);
    void runBeforeEachCall(const std::string &name, const std::vector<std::string> &args);
    int64_t defaultResult(const std::string &name);
    Out outFor(const std::string &name);
    int32_t readAll(void *info, HxRecordCallback onRecord, HxFirstBatchCallback onFirstBatch,
                    std::optional<int64_t> scripted);
    int32_t batchRead(HxBatchRecord *records, int32_t maxRecords, std::optional<int64_t> scripted);

private:
    struct Script {
        std::deque<int64_t> results;
        std::optional<int64_t> fallback;
        std::deque<Out> outs;
    };
    mutable std::recursive_mutex m_mutex;
    std::vector<Call> m_calls;
    std::map<std::string, Script> m_scripts;
    std::vector<HxClockRecord> m_records;
    int32_t m_firstBatchMs = 0;
    std::vector<uint8_t> m_statuses;
    std::deque<HxBatchRecord> m_batch;
    std::map<std::string, std::function<void(int)>> m_hooks;
    std::map<std::string, int> m_callCounts;
    HxHandle m_nextHandle = 100;
    std::function<void(const Call &)> m_beforeEachCall;

    HalvexApi m_previous;
    FakeHalvex *m_outer = nullptr;
};

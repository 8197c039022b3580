/*
 * Puts generated functions in place of the device library's table and answers the program's calls
 * from scripts. A generated function turns its arguments into texts, runs the before-call hook,
 * records the call, which also fetches a scripted result, then writes the scripted outputs and
 * returns. ReadAllRecord and BatchReadRecord have functions of their own, which hand out records.
 * All are free functions that find the fake through a global pointer, set by the constructor and
 * put back by the destructor, so nested fakes must end in reverse order of creation. One mutex
 * guards that pointer, and a recursive one in each fake guards its scripts and records.
 */
#include "tests/support/FakeHalvex.h"

#include "halvex/lib/TextOut.h"
#include "platform/Cp936.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <tuple>

namespace {

// The innermost living fake, or null; the fakes it shadows are chained through m_outer. Read and
// written under g_activeMutex.
FakeHalvex *g_active = nullptr;
std::mutex g_activeMutex;

// --- arguments as printable texts -----------------------------------------

std::string printArg(int32_t v) { return std::to_string(v); }
// Without a precision, to_chars writes the shortest text that reads back as the same double:
// 45000.5 gives "45000.5", where std::to_string would give "45000.500000". It adds no terminating
// zero, so result.ptr marks the end.
std::string printArg(double v)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string(buffer, result.ptr);
}
std::string printArg(const char *text)
{
    return text ? Cp936::decode(text).toStdString() : std::string("null");
}
// An output buffer is only tested for null; its contents may be unset before the call and are not
// read.
std::string printArg(char *buffer) { return buffer ? "ptr" : "null"; }
template <typename T> std::string printArg(T *pointer) { return pointer ? "ptr" : "null"; }

// The braces make the arguments print from left to right, so args[i] is the i-th parameter.
template <typename... A> std::vector<std::string> printable(A... args) { return {printArg(args)...}; }

// --- outputs -----------------------------------------------------------------

// The documented size of each function's text buffer.
std::size_t textBufferSize(const std::string &name)
{
    if (name == "GetClockModel")
        return HX_MODEL_TEXT_SIZE;
    if (name == "GetClockVersion")
        return HX_VERSION_SIZE;
    if (name == "ReadManagerCard")
        return HX_CARD_SIZE;
    if (name == "ReadRegisiterCardList" || name == "ReadTimerAndRight")
        return HX_LIST_REPLY_SIZE;
    // Also reached for functions without a text buffer, where the size goes unused. A function
    // with a smaller buffer needs its own line above, or a long scripted text would be written
    // past its end.
    return HX_REPLY_SIZE;
}

// Called once for each argument of a call, in parameter order; the argument's type picks the
// overload. It keeps a reference to the Out, which must outlive it, and m_next remembers the
// position in ints between arguments.
class OutWriter {
public:
    OutWriter(const FakeHalvex::Out &out, std::size_t textSize) : m_out(out), m_textSize(textSize) {}

    void operator()(int32_t *place) { writeInt(place); }
    void operator()(uint32_t *place) { writeInt(place); }
    void operator()(double *place)
    {
        if (place && m_out.real)
            *place = *m_out.real;
    }
    void operator()(char *buffer)
    {
        // Cut as the library cuts: never a lead byte without its trail byte.
        if (m_out.text)
            hxlib::copyText(buffer, m_textSize, *m_out.text);
    }
    void operator()(uint8_t *modelExtra)
    {
        if (!modelExtra || !m_out.extra)
            return;
        // Copies no more than the model bytes hold; if the script gives fewer, the remaining bytes
        // keep their values.
        std::memcpy(modelExtra, m_out.extra->data(), std::min<std::size_t>(m_out.extra->size(), HX_MODEL_EXTRA_SIZE));
    }
    // Takes what is not an output place handled above, such as plain numbers and const char input
    // texts, and leaves it alone.
    template <typename T> void operator()(T) {}

private:
    template <typename T> void writeInt(T *place)
    {
        if (place && m_next < m_out.ints.size())
            *place = static_cast<T>(m_out.ints[m_next]);
        // Advances even when the place is null or the list has run out, so ints stay matched to
        // parameters: with {1, 2, 3} and a null second place, the third place still gets 3.
        ++m_next;
    }

    const FakeHalvex::Out &m_out;
    std::size_t m_textSize;
    std::size_t m_next = 0;
};

template <typename... A> void writeOuts(const std::string &name, A... args)
{
    // Taken once per call, because outFor may move on to the next scripted output. It runs after
    // record(), so outputs that an onCall hook sets already apply to the call that triggered it.
    const FakeHalvex::Out out = FakeHalvex::active().outFor(name);
    OutWriter writer(out, textBufferSize(name));
    (writer(args), ...);
}

// --- the entry points ---------------------------------------------------------

#define FAKE_ENTRY(ret, name, params, args, fail)                                                  \
    [[maybe_unused]] ret name##Fake params                                                         \
    {                                                                                              \
        FakeHalvex &fake = FakeHalvex::active();                                                   \
        std::vector<std::string> printed = printable args;                                         \
        fake.runBeforeEachCall(#name, printed);                                                    \
        const std::optional<int64_t> scripted = fake.record(#name, std::move(printed));            \
        writeOuts(#name, FAKE_UNPACK args);                                                        \
        return static_cast<ret>(scripted ? *scripted : fake.defaultResult(#name));                 \
    }
// The args of the function list come with their parentheses. "printable args" uses them as a call,
// while writeOuts needs them removed so that the arguments can follow the name. Defining this
// after FAKE_ENTRY works because macros expand only where they are used, on the next line.
#define FAKE_UNPACK(...) __VA_ARGS__
HALVEX_FUNCTIONS(FAKE_ENTRY)
#undef FAKE_ENTRY
#undef FAKE_UNPACK

int32_t ReadAllRecordWithRecords(HxHandle handle, void *info, HxRecordCallback onRecord,
                          HxFirstBatchCallback onFirstBatch)
{
    FakeHalvex &fake = FakeHalvex::active();
    // Recorded under the library's own name, so script() and onCall() for "ReadAllRecord" work
    // here too.
    const auto scripted = fake.record("ReadAllRecord", printable(handle, info, onRecord, onFirstBatch));
    return fake.readAll(info, onRecord, onFirstBatch, scripted);
}

int32_t BatchReadRecordWithRecords(HxHandle handle, HxBatchRecord *records, int32_t maxRecords)
{
    FakeHalvex &fake = FakeHalvex::active();
    const auto scripted = fake.record("BatchReadRecord", printable(handle, records, maxRecords));
    return fake.batchRead(records, maxRecords, scripted);
}

HalvexApi fakeTable()
{
    // Two functions hand out scripted records instead of plain outputs.
    HalvexApi table;
// Fills the entry of every listed function, including the two that are replaced below; those
// assignments must therefore stay after this one.
#define FAKE_FILL(ret, name, params, args, fail) table.name = &name##Fake;
    HALVEX_FUNCTIONS(FAKE_FILL)
#undef FAKE_FILL
    table.ReadAllRecord = &ReadAllRecordWithRecords;
    table.BatchReadRecord = &BatchReadRecordWithRecords;
    return table;
}

// Tells defaultResult for which functions 0 means success. A name not listed here gets 1 by
// default, so a new function that returns a result code has to be added.
bool isResultCodeFunction(const std::string &name)
{
    static const char *const kNames[] = {
        "RealReadClockState", "RealSetClockState", "RegisiterCardList", "DelRegisiterCardList",
        "ReadRegisiterCardList", "SetTimerAndRight", "ReadTimerAndRight", "DelTimerAndRight",
        "RealReadRecordEx"};
    return std::any_of(std::begin(kNames), std::end(kNames), [&](const char *n) { return name == n; });
}

} // namespace

std::string FakeHalvex::Call::text() const
{
    // Arguments are joined as they are, without quoting: a text that contains a comma looks like
    // two arguments here, so compare args when that matters.
    std::string out = name + "(";
    for (std::size_t i = 0; i < args.size(); ++i)
        out += (i ? "," : "") + args[i];
    return out + ")";
}

FakeHalvex::FakeHalvex()
{
    std::lock_guard lock(g_activeMutex);
    m_outer = g_active;
    g_active = this;
    // Keeps the table that was installed before; for a nested fake that is the outer fake's table.
    m_previous = Halvex::install(fakeTable());
}

FakeHalvex::~FakeHalvex()
{
    // Calls on other threads must have finished by now: active() hands out a reference and
    // releases this mutex before the call uses it.
    std::lock_guard lock(g_activeMutex);
    Halvex::install(m_previous);
    g_active = m_outer;
}

FakeHalvex &FakeHalvex::active()
{
    std::lock_guard lock(g_activeMutex);
    if (!g_active)
        throw std::logic_error("a device call reached the fake after it was destroyed");
    return *g_active;
}

void FakeHalvex::script(const std::string &name, std::initializer_list<int64_t> results)
{
    std::lock_guard lock(m_mutex);
    // Replaces results that are still waiting instead of adding to them; the default and the
    // outputs of name stay.
    m_scripts[name].results.assign(results.begin(), results.end());
}

void FakeHalvex::script(const std::string &name, const std::vector<int64_t> &results)
{
    std::lock_guard lock(m_mutex);
    m_scripts[name].results.assign(results.begin(), results.end());
}

void FakeHalvex::setDefault(const std::string &name, int64_t result)
{
    std::lock_guard lock(m_mutex);
    m_scripts[name].fallback = result;
}

void FakeHalvex::setOut(const std::string &name, Out out) { scriptOuts(name, {std::move(out)}); }

void FakeHalvex::scriptOuts(const std::string &name, std::vector<Out> outs)
{
    std::lock_guard lock(m_mutex);
    m_scripts[name].outs.assign(outs.begin(), outs.end());
}

void FakeHalvex::setInts(const std::string &name, std::vector<int64_t> ints)
{
    // Replaces the whole output, as the other shorthands do: setInts followed by setText on one
    // name leaves only the text. Use setOut when a function writes both.
    setOut(name, Out{std::move(ints), {}, {}, {}});
}

void FakeHalvex::setReal(const std::string &name, double value) { setOut(name, Out{{}, value, {}, {}}); }

void FakeHalvex::setText(const std::string &name, const QString &text)
{
    std::string bytes;
    if (!Cp936::encode(text, bytes))
        throw std::invalid_argument("text has characters that code page 936 lacks");
    setBytes(name, std::move(bytes));
}

void FakeHalvex::setBytes(const std::string &name, std::string bytes)
{
    // The bytes are not checked, so a test can also script text that is not valid in code page
    // 936.
    setOut(name, Out{{}, {}, std::move(bytes), {}});
}

void FakeHalvex::setRecords(std::vector<HxClockRecord> records, int32_t firstBatchMs)
{
    std::lock_guard lock(m_mutex);
    // The list is not used up: each ReadAllRecord delivers it again from the start, unlike the
    // batch queue, which shrinks as it is read.
    m_records = std::move(records);
    m_firstBatchMs = firstBatchMs;
}

void FakeHalvex::setBatchRecords(std::vector<HxBatchRecord> records)
{
    std::lock_guard lock(m_mutex);
    m_batch.assign(records.begin(), records.end());
}

std::vector<uint8_t> FakeHalvex::recordStatusesAfterCallback() const
{
    std::lock_guard lock(m_mutex);
    return m_statuses;
}

std::vector<FakeHalvex::Call> FakeHalvex::calls() const
{
    std::lock_guard lock(m_mutex);
    return m_calls;
}

std::vector<std::string> FakeHalvex::callNames() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> names;
    for (const Call &call : m_calls)
        names.push_back(call.name);
    return names;
}

std::vector<FakeHalvex::Call> FakeHalvex::callsOf(const std::string &name) const
{
    std::lock_guard lock(m_mutex);
    std::vector<Call> found;
    std::copy_if(m_calls.begin(), m_calls.end(), std::back_inserter(found),
                 [&](const Call &call) { return call.name == name; });
    return found;
}

std::vector<std::string> FakeHalvex::trace() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> texts;
    for (const Call &call : m_calls)
        texts.push_back(call.text());
    return texts;
}

void FakeHalvex::clear()
{
    std::lock_guard lock(m_mutex);
    // The call numbers given to onCall hooks keep counting.
    m_calls.clear();
}

void FakeHalvex::reset()
{
    std::lock_guard lock(m_mutex);
    m_calls.clear();
    m_scripts.clear();
    m_records.clear();
    m_firstBatchMs = 0;
    m_statuses.clear();
    m_batch.clear();
    m_hooks.clear();
    m_callCounts.clear();
    m_nextHandle = 100;
    m_beforeEachCall = nullptr;
}

void FakeHalvex::beforeEachCall(std::function<void(const Call &)> hook)
{
    std::lock_guard lock(m_mutex);
    m_beforeEachCall = std::move(hook);
}

void FakeHalvex::runBeforeEachCall(const std::string &name, const std::vector<std::string> &args)
{
    std::function<void(const Call &)> hook;
    {
        std::lock_guard lock(m_mutex);
        // Works on a copy, so the hook may replace itself while it runs.
        hook = m_beforeEachCall;
    }
    // Outside the lock: a hook that waits must not stop other threads' calls.
    if (hook)
        hook(Call{name, args});
}

void FakeHalvex::onCall(const std::string &name, std::function<void(int)> hook)
{
    std::lock_guard lock(m_mutex);
    m_hooks[name] = std::move(hook);
    // Setting a hook restarts its numbering, so its first call gets 1 even if name was called
    // before.
    m_callCounts[name] = 0;
}

std::optional<int64_t> FakeHalvex::record(const std::string &name, std::vector<std::string> args)
{
    std::function<void(int)> hook;
    int number = 0;
    {
        std::lock_guard lock(m_mutex);
        if (const auto found = m_hooks.find(name); found != m_hooks.end()) {
            hook = found->second;
            number = ++m_callCounts[name];
        }
    }
    std::lock_guard lock(m_mutex);
    m_calls.push_back(Call{name, std::move(args)});
    // Runs with the recursive mutex held: the hook may use the fake or make device calls on this
    // thread, but calls from other threads wait until it returns, so it must not wait for them.
    // The script is looked up afterwards, so a result set by the hook answers this very call.
    if (hook)
        hook(number);
    const auto found = m_scripts.find(name);
    if (found == m_scripts.end())
        return std::nullopt;
    Script &script = found->second;
    // Queued results go first, then the default: script {1, 0} with setDefault 5 answers 1, 0, 5,
    // 5. With neither, the empty result sends the caller to its built-in answer.
    if (!script.results.empty()) {
        const int64_t result = script.results.front();
        script.results.pop_front();
        return result;
    }
    return script.fallback;
}

int64_t FakeHalvex::defaultResult(const std::string &name)
{
    std::lock_guard lock(m_mutex);
    // Reached only when no result was scripted, so a scripted open does not use up a handle
    // number.
    if (name == "OpenCommPort" || name == "OpenClientSocket")
        return m_nextHandle++;
    return isResultCodeFunction(name) ? 0 : 1;
}

FakeHalvex::Out FakeHalvex::outFor(const std::string &name)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_scripts.find(name);
    if (found == m_scripts.end() || found->second.outs.empty())
        return {};
    std::deque<Out> &outs = found->second.outs;
    Out out = outs.front();
    // The last output is kept: outputs A and B give A, B, B. A single one set by setOut therefore
    // answers every later call.
    if (outs.size() > 1)
        outs.pop_front();
    return out;
}

int32_t FakeHalvex::readAll(void *info, HxRecordCallback onRecord,
                            HxFirstBatchCallback onFirstBatch, std::optional<int64_t> scripted)
{
    std::vector<HxClockRecord> records;
    int32_t firstBatchMs = 0;
    {
        std::lock_guard lock(m_mutex);
        records = m_records;
        firstBatchMs = m_firstBatchMs;
        m_statuses.clear();
    }
    // The callbacks run without the lock: they may call the library again.
    if (onFirstBatch)
        onFirstBatch(0, firstBatchMs);
    int32_t delivered = 0;
    bool stopped = false;
    // Each record is a copy, so a callback that rewrites it does not change what the next read
    // delivers.
    for (HxClockRecord record : records) {
        if (!onRecord)
            break;
        const int32_t goOn = onRecord(info, &record);
        // Counts the record whose callback asked to stop as well, since it was delivered.
        ++delivered;
        {
            std::lock_guard lock(m_mutex);
            m_statuses.push_back(record.checkStatus);
        }
        if (!goOn) {
            stopped = true;
            break;
        }
    }
    // A scripted result replaces only the return value; the records above have been delivered by
    // then, even if it stands for a failure.
    if (scripted)
        return static_cast<int32_t>(*scripted);
    return stopped ? HX_READ_INCOMPLETE : delivered;
}

int32_t FakeHalvex::batchRead(HxBatchRecord *records, int32_t maxRecords,
                              std::optional<int64_t> scripted)
{
    std::lock_guard lock(m_mutex);
    // Without a place to write, nothing is taken from the queue.
    if (!records || maxRecords <= 0)
        return scripted ? static_cast<int32_t>(*scripted) : -1;
    std::size_t count = std::min<std::size_t>({m_batch.size(), static_cast<std::size_t>(maxRecords),
                                               static_cast<std::size_t>(HX_BATCH_MAX)});
    // A scripted result also limits what is written. With 5 records queued and room for them, 2
    // writes two and leaves three, and 0 or a negative result writes none. With 3 queued, 10
    // writes three but still returns 10.
    if (scripted)
        count = *scripted > 0 ? std::min<std::size_t>(count, static_cast<std::size_t>(*scripted)) : 0;
    for (std::size_t i = 0; i < count; ++i) {
        records[i] = m_batch.front();
        m_batch.pop_front();
    }
    return scripted ? static_cast<int32_t>(*scripted) : static_cast<int32_t>(count);
}

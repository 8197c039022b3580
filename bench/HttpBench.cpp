// The service's HTTP listener on loopback with its own limits: one GET on a
// connection of its own (connect, request, whole answer), alone and beside
// 500 slow clients that hold their connections open by sending a byte of
// their request's head a second (tests/clockd/SlowClients.h). The slowest
// answer of the run is the "max_ms" counter: the figure that must stay well
// under a second while the slow clients are held.
#include "clockd/HttpServer.h"
#include "tests/clockd/RawHttpClient.h"
#include "tests/clockd/SlowClients.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

using namespace Clockd;
using namespace clockdtest;

namespace {

void BM_GetBesideSlowClients(benchmark::State &state)
{
    const int slowCount = static_cast<int>(state.range(0));
    if (!openFilesAtLeast(static_cast<rlim_t>(4 * slowCount + 256))) {
        state.SkipWithError("this process may not open enough files");
        return;
    }
    HttpLimits limits; // the service's
    HttpServer server(limits);
    server.route("GET", "/ping", [](const HttpRequest &) {
        return HttpResponse{200, "text/plain", "pong", {}};
    });
    QString error;
    if (!server.start("127.0.0.1:0", &error)) {
        state.SkipWithError(error.toStdString().c_str());
        return;
    }
    std::unique_ptr<SlowClients> slow;
    if (slowCount > 0) {
        slow = std::make_unique<SlowClients>(server.port(), slowCount, static_cast<int>(limits.perIp) - 2);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (server.connectionCount() < unsigned(slowCount) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (server.connectionCount() < unsigned(slowCount)) {
            state.SkipWithError("the server did not take every slow client");
            return;
        }
    }
    const std::string request = httpRequest("GET", "/ping");
    double slowest = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto answer = exchange(server.port(), request);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (!answer || answer->status != 200) {
            state.SkipWithError("not answered");
            return;
        }
        slowest = std::max(slowest, ms);
    }
    state.counters["max_ms"] = slowest;
    state.counters["held"] = static_cast<double>(server.connectionCount());
}
BENCHMARK(BM_GetBesideSlowClients)->ArgName("slow")->Arg(0)->Arg(500)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

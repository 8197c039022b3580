// clockd_bench's scenarios of clockd's events, each a run of clockd against a
// private Mosquitto broker on loopback (tests/support/MqttTestBroker.h, its
// answers sent at once) or a webhook receiver of the benchmark's own:
//
//   events       1,000 terminals on 50 endpoints, 20 ms added to every reply,
//                each swiping about every 10 s, clockd with [mqtt] (QoS 1,
//                every kind): swipe (clocksim's swipe log) to the arrival of
//                its `swipe` and `live` events at a subscriber (p50, p99)
//   events-nolive  the same with kinds=swipe,terminal: no live reading
//   outbox-mqtt  200,000 records inserted into the archive while clockd is
//                stopped (its mqtt destination waits at its position), then
//                clockd started: events/s from the first arrival to the last
//   outage-mqtt  clockd running, the broker taken away from it (a forwarder
//                between them closes) while 1,000,000 records are inserted,
//                then given back: time until every event has arrived, and
//                clockd's memory before and after
//   webhook      100,000 records waiting for a hook with batch=100 whose
//                receiver answers each request 20 ms after it (and at once,
//                for the request's own cost)
//
// The subscriber and the receiver count distinct keys, so an event sent twice
// (at least once) is counted once and its repeats are told apart.
#pragma once

#include <chrono>

namespace bench {

void eventsAtSiteScale(std::chrono::seconds window, bool live);
void outboxToBroker();
void afterBrokerOutage();
void webhookBatches();

} // namespace bench

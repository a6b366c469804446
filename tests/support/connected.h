#pragma once

#include "dashboard/admin_dashboard_state.h"
#include "fixture_server.h"
#include "support/test_env.h"

#include <QAbstractSocket>
#include <QTest>

namespace kavrel::test {

// Timings under which a connected state sends only what connecting starts (one metrics
// read, the history and the two lists): the health check and the next poll are an hour
// away.
inline Timings quietTimings(Timings t = fastTimings()) {
    t.healthPeriod = std::chrono::hours(1);
    t.metricsPeriod = std::chrono::hours(1);
    return t;
}

// Connects `state` to `brain` through the state's own operation, the fixture answering
// the health probe; true once the state counts as connected. Its settings must name
// `brain` as their first base URL.
inline bool connectTo(AdminDashboardState& state, fixture::FixtureServer& brain,
                      int timeoutMs = 5000) {
    brain.on("GET", "/health", fixture::Reply::withStatus(200));
    state.connectToBrainPC();
    return QTest::qWaitFor([&] { return state.isConnected(); }, timeoutMs);
}

// How many requests `state` has out (see requestsInFlight()).
inline qsizetype openRequests(const AdminDashboardState& state) {
    return state.findChildren<QAbstractSocket*>().size();
}

} // namespace kavrel::test

#pragma once

#include "dashboard/admin_dashboard_state.h"
#include "fixture_server.h"
#include "support/test_env.h"

#include <QTest>

#include <chrono>
#include <functional>

namespace kavrel::test {

// Timings whose periodic health and metrics checks come round only after a test.
inline Timings withoutPeriodicChecks(Timings timings) {
    timings.healthPeriod = std::chrono::hours(1);
    timings.metricsPeriod = std::chrono::hours(1);
    return timings;
}

// Runs `start` and waits until the requests it sent, and the repaints they asked for,
// have ended, without `server` keeping those requests: what a test sees afterwards is
// what it caused.
inline bool unrecorded(fixture::FixtureServer& server, const AdminDashboardState& state,
                       const std::function<void()>& start) {
    server.keepRequests(false);
    start();
    const bool ended =
        QTest::qWaitFor([&] { return !state.isConnecting() && !requestsInFlight(state); }, 5000) &&
        deliverQueued();
    server.keepRequests(true);
    return ended;
}

// Connects `state` to `server`, which answers its health probe, as unrecorded().
inline bool connectUnrecorded(fixture::FixtureServer& server, AdminDashboardState& state) {
    server.on("GET", "/health", fixture::Reply::withStatus(200));
    return unrecorded(server, state, [&] { state.connectToBrainPC(); }) && state.isConnected();
}

} // namespace kavrel::test

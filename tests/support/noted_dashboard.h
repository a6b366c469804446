#pragma once

#include "dashboard/admin_dashboard_state.h"
#include "support/test_env.h"

#include <QSignalSpy>
#include <QTest>

namespace kavrel::test {

// A dashboard state that keeps every notification it asks the view for.
struct NotedDashboard {
    using Kind = AdminDashboardState::Notification;

    explicit NotedDashboard(BuiltInSettings settings, Timings timings = fastTimings())
        : state(std::move(settings), timings),
          notes(&state, &AdminDashboardState::notificationRequested) {}
    QList<std::pair<Kind, QString>> notifications() const {
        QList<std::pair<Kind, QString>> all;
        for (const QList<QVariant>& n : notes)
            all.append({n.at(0).value<Kind>(), n.at(1).toString()});
        return all;
    }
    // Connects and waits for the outcome: true when connected.
    bool connect() {
        state.connectToBrainPC();
        return QTest::qWaitFor([&] { return !state.isConnecting(); }, 5000) && state.isConnected();
    }
    AdminDashboardState state;
    QSignalSpy notes;
};

} // namespace kavrel::test

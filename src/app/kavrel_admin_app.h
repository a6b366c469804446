#pragma once

#include "core/settings.h"

#include <QString>

class QQmlApplicationEngine;

namespace kavrel {

class AdminDashboardState;

// The root application: title, style, icon font and theme, and the one window whose
// home screen is the dashboard. Keeps no state of its own beyond what it creates.
class KavrelAdminApp {
public:
    // The window's QML; exposed so tests and screenshot tours load the same page.
    static const QString dashboardUrl;

    // Call once, before any window is created.
    static void setUpApplication();

    // Loads the dashboard page for `state` into `engine`; false when it failed to load.
    static bool loadDashboard(QQmlApplicationEngine& engine, AdminDashboardState& state);

    // Runs the application until its window closes; the process's exit code.
    static int run(const BuiltInSettings& settings, const Timings& timings);
};

} // namespace kavrel

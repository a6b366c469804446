/*
 * Starts the dashboard in a fixed order: process-wide settings, the state, then the engine that
 * loads the page. Only with the page up is the state initialised and the event loop entered; a
 * page that fails to load ends run() with 1 before that.
 */
#include "app/kavrel_admin_app.h"

#include "dashboard/admin_dashboard_state.h"
#include "platform/renderer_choice.h"

#include <QApplication>
#include <QFontDatabase>
#include <QQmlApplicationEngine>
#include <QQuickStyle>

namespace kavrel {

const QString KavrelAdminApp::dashboardUrl = QStringLiteral("qrc:/Kavrel/AdminDashboard.qml");

void KavrelAdminApp::setUpApplication() {
    static bool done = false;
    // Tested and set in one step, so a repeated call changes nothing.
    if (std::exchange(done, true))
        return;
    QApplication::setApplicationName(QStringLiteral("Kavrel Admin"));
    QApplication::setApplicationDisplayName(QStringLiteral("Kavrel Admin"));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QQuickStyle::setStyle(QStringLiteral("Material"));
    applyRendererChoice();
    QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/MaterialIcons-Regular.ttf"));
}

bool KavrelAdminApp::loadDashboard(QQmlApplicationEngine& engine, AdminDashboardState& state) {
    // Has to come before load(): initial properties reach only root objects created afterwards.
    engine.setInitialProperties({{QStringLiteral("state"), QVariant::fromValue(&state)}});
    engine.load(QUrl(dashboardUrl));
    return !engine.rootObjects().isEmpty();
}

int KavrelAdminApp::run(const BuiltInSettings& settings, const Timings& timings) {
    setUpApplication();
    AdminDashboardState state(settings, timings);
    // Declared after `state` and so destroyed before it: the page never outlives the object it was
    // given.
    QQmlApplicationEngine engine;
    if (!loadDashboard(engine, state))
        return 1;
    state.initState();
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, &state, &AdminDashboardState::dispose);
    return QApplication::exec();
}

} // namespace kavrel

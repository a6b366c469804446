// The dashboard as a screen reader meets it over the real AT-SPI bus: this program shows
// the page against the simulator, and tests/atspi_reader.py, a client of the session's
// accessibility bus, presses Connect, reads a metric, opens and closes a dialog and Tabs
// through the machine's further figures with the keys (xdotool on this program's
// display). Runs inside its own session bus (dbus-run-session) and X display (xvfb-run),
// with Qt's bridge always on.
#include "brain_sim.h"
#include "support/test_env.h"
#include "support/view_harness.h"

#include <QApplication>
#include <QProcess>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(KavrelPlugin)

using namespace kavrel;

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    if (argc < 2)
        qFatal("usage: e2e_screen_reader <atspi_reader.py> [--measure]");

    sim::BrainSim brain(sim::BrainSim::Options::systemPorts());
    sim::addAllRoutes(brain);
    const QString url = QStringLiteral("http://127.0.0.1:%1").arg(brain.apiPort());
    Timings timings;
    timings.firstUpdateCheck = std::chrono::hours(1); // no update dialog in the reader's way
    AdminDashboardState state(test::loopbackSettings(url, url), timings);
    test::ViewHarness view(state);
    view.window()->show();
    view.window()->requestActivate();
    if (!QTest::qWaitForWindowActive(view.window()))
        qFatal("the window did not take the keyboard: is there a display?");

    QProcess reader;
    reader.setProcessChannelMode(QProcess::ForwardedChannels);
    QStringList arguments{QString::fromLocal8Bit(argv[1]),
                          QString::number(QCoreApplication::applicationPid()),
                          qEnvironmentVariable("DISPLAY")};
    if (argc > 2)
        arguments << QString::fromLocal8Bit(argv[2]);
    reader.start(QStringLiteral("/usr/bin/python3"), arguments);
    // The reader talks to this process: its event loop runs until the reader is done.
    if (!QTest::qWaitFor([&] { return reader.state() == QProcess::NotRunning; }, 120000)) {
        reader.kill();
        qFatal("the reader did not finish");
    }
    if (reader.exitStatus() != QProcess::NormalExit || reader.exitCode() != 0) {
        qWarning("the reader failed (exit code %d)", reader.exitCode());
        return 1;
    }
    return 0;
}

// Runs the fakes of systemd, logind and Docker until stopped, for running the agent itself
// against them: its system bus comes from DBUS_SYSTEM_BUS_ADDRESS, its Docker from the config.
// Every call that reaches systemd, logind or Docker is written to stderr as it comes. It ends
// when its standard input closes, taking its bus and socket with it.

#include "fakes.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QSocketNotifier>
#include <QTextStream>

#include <unistd.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("kavrel.fakes.info=true"));
    kavrel::brain::fakes::FakeMachine machine;
    if (const auto error = machine.start()) {
        QTextStream(stderr) << *error << '\n';
        return 1;
    }
    QTextStream(stdout)
        << "DBUS_SYSTEM_BUS_ADDRESS=" << machine.bus.address() << '\n'
        << "docker_socket = " << machine.dockerSocket() << '\n'
        << "units: nginx ollama postgresql getty@tty1; containers: netdata n8n console" << Qt::endl;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            app.quit();
    });
    return app.exec();
}

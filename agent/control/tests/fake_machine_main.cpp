// Runs the fakes of systemd, logind and Docker until stopped, for running the agent itself
// against them: its system bus comes from DBUS_SYSTEM_BUS_ADDRESS, its Docker from the config.

#include "fakes.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    kavrel::brain::fakes::FakeMachine machine;
    if (const auto error = machine.start()) {
        QTextStream(stderr) << *error << '\n';
        return 1;
    }
    QTextStream(stdout) << "DBUS_SYSTEM_BUS_ADDRESS=" << machine.bus.address() << '\n'
                        << "docker_socket = " << machine.dockerSocket() << '\n'
                        << "units: nginx ollama postgresql getty@tty1; containers: netdata n8n console" << Qt::endl;
    return app.exec();
}

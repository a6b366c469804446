// kavrel-brain: the Brain API of this machine for the Kavrel Admin dashboard.
#include "brain_service.h"
#include "control/polkit_rule.h"
#include "log.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <malloc.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace kavrel::brain;

namespace {

// One line per message on stderr, with the syslog priority prefix journald reads.
void journalLine(QtMsgType type, const QMessageLogContext&, const QString& message) {
    const int priority = type == QtFatalMsg || type == QtCriticalMsg ? 3
                         : type == QtWarningMsg                      ? 4
                                                                     : 6;
    std::fprintf(stderr, "<%d>%s\n", priority,
                 qUtf8Printable(QString(message).replace(u'\n', u' ')));
}

// The exit status of a refused config (sysexits' EX_CONFIG): the unit's
// RestartPreventExitStatus= keeps systemd from starting it again and again.
constexpr int configRefused = 78;

int signalPipe[2];

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

// The owner's command: the rule polkit holds is made from the config the service reads, so
// the two cannot disagree.
int writeRule(const ControlConfig& control, const QString& configPath) {
    const QString path = QLatin1StringView(polkitRulePath);
    if (const auto problem = writePolkitRule(polkitRule(control, configPath), path)) {
        std::fprintf(stderr, "kavrel-brain: %s\n", qUtf8Printable(*problem));
        return 1;
    }
    std::printf("kavrel-brain: wrote %s: the service's user may start, stop and restart %s, and "
                "%s. polkit reads it by itself.\n",
                polkitRulePath,
                control.services.isEmpty() ? "no unit"
                                           : qUtf8Printable(control.services.join(u", ")),
                control.power ? "reboot and power off the machine" : "not reboot or power off");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Two malloc arenas instead of one per worker thread: each arena keeps what a
    // week of history once needed, and the service is meant to stay small.
    mallopt(M_ARENA_MAX, 2);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kavrel-brain"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KAVREL_BRAIN_VERSION));
    qInstallMessageHandler(journalLine);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Serves this machine's metrics to the Kavrel Admin dashboard."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption configOption(
        QStringLiteral("config"), QStringLiteral("The configuration file."), QStringLiteral("FILE"),
        QStringLiteral("/etc/kavrel-brain/kavrel-brain.conf"));
    parser.addOption(configOption);
    const QCommandLineOption polkitOption(
        QStringLiteral("write-polkit-rule"),
        QStringLiteral("Write the polkit rule for the config's services and power to %1 (as root), "
                       "then exit.")
            .arg(QLatin1StringView(polkitRulePath)));
    parser.addOption(polkitOption);
    parser.process(app);

    const auto loaded = loadConfig(parser.value(configOption));
    if (const auto* error = std::get_if<ConfigError>(&loaded)) {
        qCCritical(lcBrain, "error: %s", qUtf8Printable(error->message));
        return configRefused;
    }
    const AgentConfig& config = std::get<AgentConfig>(loaded);
    if (parser.isSet(polkitOption))
        return writeRule(config.control, parser.value(configOption));

    // SIGTERM and SIGINT end the event loop, so that the history closes cleanly.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return 1;
    QSocketNotifier stopper(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&stopper, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);

    BrainService service(config, {});
    if (const auto error = service.start()) {
        qCCritical(lcBrain, "error: %s", qUtf8Printable(*error));
        return 1;
    }
    qCInfo(lcBrain, "started %s on %s port %u, history in %s, allowing %lld network(s), %s",
           KAVREL_BRAIN_VERSION, qUtf8Printable(config.listenAddress.toString()), service.port(),
           qUtf8Printable(config.database), qlonglong(config.allow.size()),
           config.token.isEmpty()
               ? "no token asked"
               : qUtf8Printable(QStringLiteral("the token of %1 asked").arg(config.tokenFile)));
    const int code = app.exec();
    qCInfo(lcBrain, "stopped");
    return code;
}

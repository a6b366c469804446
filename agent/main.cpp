// kavrel-brain: the Brain API of this machine for the Kavrel Admin dashboard.
#include "brain_pairing.h"
#include "brain_service.h"
#include "control/polkit_rule.h"
#include "log.h"
#include "owner_tools.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTextStream>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

using namespace kavrel::brain;
using namespace Qt::StringLiterals;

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

// Only what is safe in a handler: the signal's number goes to the event loop, which acts on it.
void onSignal(int number) {
    const char byte = char(number);
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

// SIGTERM and SIGINT end the event loop, so that the history closes cleanly; SIGHUP (an
// operator's "reload") reads the token file again. Every other signal keeps its default.
bool catchSignals() {
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action {};
    action.sa_handler = onSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
        if (::sigaction(number, &action, nullptr) != 0)
            return false;
    }
    return true;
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
        QStringLiteral("Serves this machine's metrics to the Kavrel Admin dashboard.\n"
                       "kavrel-brain token rotate: puts a new token in the token file and tells "
                       "the running service.\n"
                       "kavrel-brain pair [--rotate]: prints the code to paste into the "
                       "dashboard's \"Pair with Brain PC\" (with --rotate, for a new token).\n"
                       "kavrel-brain tls renew: makes a new key and certificate and tells the "
                       "running service."));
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
    const QCommandLineOption checkOption(
        QStringLiteral("check-config"),
        QStringLiteral("Reads the configuration (FILE, else --config's) and its token file, says "
                       "what is wrong or what would be served, and exits without serving."));
    parser.addOption(checkOption);
    const QCommandLineOption rotateOption(
        QStringLiteral("rotate"), QStringLiteral("With pair: a new token first, as token rotate."));
    parser.addOption(rotateOption);
    parser.addPositionalArgument(QStringLiteral("[FILE | token rotate | pair | tls renew]"), {});
    parser.process(app);

    const QStringList words = parser.positionalArguments();
    QTextStream out(stdout);
    QTextStream err(stderr);
    if (parser.isSet(checkOption) && words.size() <= 1)
        return checkConfig(words.isEmpty() ? parser.value(configOption) : words.first(), out);
    if (!parser.isSet(checkOption) && words == QStringList{"token", "rotate"})
        return rotateToken(parser.value(configOption), out, err);
    if (parser.isSet(rotateOption) && words != QStringList{"pair"}) {
        err << "kavrel-brain: --rotate goes with pair only (see --help)\n";
        return 2;
    }
    if (!parser.isSet(checkOption) && words == QStringList{"pair"})
        return printPairingCode(parser.value(configOption), parser.isSet(rotateOption), out, err);
    if (!parser.isSet(checkOption) && words == QStringList{"tls", "renew"})
        return renewTls(parser.value(configOption), out, err);
    if (parser.isSet(polkitOption) && words.isEmpty())
        return writePolkitRuleFor(parser.value(configOption), out, err);
    if (!words.isEmpty()) {
        err << "kavrel-brain: unexpected " << words.join(u' ') << " (see --help)\n";
        return 2;
    }

    // Before the service is made: a SIGHUP during the start must not end it. (The owner's
    // commands above keep the default, so that Ctrl+C ends them.)
    if (!catchSignals()) {
        std::perror("kavrel-brain: signals");
        return 1;
    }
    const auto loaded = loadConfig(parser.value(configOption));
    if (const auto* error = std::get_if<ConfigError>(&loaded)) {
        qCCritical(lcBrain, "error: %s", qUtf8Printable(error->message));
        return configRefused;
    }
    const AgentConfig& config = std::get<AgentConfig>(loaded);

    BrainService service(config, {});
    if (const auto error = service.start()) {
        qCCritical(lcBrain, "error: %s", qUtf8Printable(*error));
        return 1;
    }
    QSocketNotifier caught(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&caught, &QSocketNotifier::activated, &app, [&] {
        char number = 0;
        while (::read(signalPipe[0], &number, 1) == 1) {
            if (number == SIGHUP)
                service.reload();
            else
                QCoreApplication::quit();
        }
    });
    qCInfo(lcBrain, "started %s on %s port %u, history in %s, allowing %lld network(s), %s, %s",
           KAVREL_BRAIN_VERSION, qUtf8Printable(config.listenAddress.toString()), service.port(),
           qUtf8Printable(config.database), qlonglong(config.allow.size()),
           config.token.isEmpty()
               ? "no token asked"
               : qUtf8Printable(QStringLiteral("the token of %1 asked").arg(config.tokenFile)),
           config.serverTls ? qUtf8Printable(u"over TLS, key "_s +
                                             kavrel::pinFingerprint(config.serverTls->pin()))
                            : "plain HTTP");
    if (const auto warning = clearTextWarning(config))
        qCWarning(lcBrain, "warning: %s", qUtf8Printable(*warning));
    const int code = app.exec();
    qCInfo(lcBrain, "stopped");
    return code;
}

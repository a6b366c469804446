#include "control/control_routes.h"

#include "control/control_log.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QJsonDocument>
#include <QTimer>
#include <QUrl>

#include <functional>

namespace kavrel::brain {

using namespace Qt::StringLiterals;

namespace {

AgentResponse answer(const Outcome& outcome) {
    return {outcome.status,
            outcome.written.isEmpty() ? QJsonDocument(outcome.body).toJson(QJsonDocument::Compact)
                                      : outcome.written,
            "application/json"};
}

Outcome notAllowed() {
    return Outcome::failure(405, QString::fromLatin1(methodNotAllowedDetail));
}

QDBusMessage logindCall(const QString& method) {
    return QDBusMessage::createMethodCall(u"org.freedesktop.login1"_s, u"/org/freedesktop/login1"_s,
                                          u"org.freedesktop.login1.Manager"_s, method);
}

// What logind's "Can..." answers other than "yes" mean for the owner.
QString whyNot(const QString& verdict) {
    if (verdict == u"challenge")
        return u"polkit would ask for a password: the rule does not allow this user"_s;
    if (verdict == u"no")
        return u"polkit does not allow it"_s;
    if (verdict == u"na")
        return u"not available on this machine"_s;
    return u"an answer logind does not give"_s;
}

} // namespace

QStringList controlFeatures(const ControlConfig& config) {
    return config.services.isEmpty() ? QStringList() : QStringList{u"service-logs"_s};
}

ControlRoutes::ControlRoutes(ControlConfig config, QDBusConnection systemBus, ControlLimits limits,
                             QString journalDirectory, ContainerUsageOf containerUsage)
    : m_config(std::move(config)), m_bus(std::move(systemBus)), m_limits(limits),
      m_powerContext(std::make_unique<QObject>()),
      m_units(m_config, m_bus, m_limits.systemd, &m_eventThread),
      m_docker(m_config, m_limits.docker, std::move(containerUsage)),
      m_logs(m_config.services, std::move(journalDirectory), m_limits.logs) {
    m_eventThread.setObjectName(u"kavrel-brain-control"_s);
    m_powerContext->moveToThread(&m_eventThread);
    m_eventThread.start();
}

ControlRoutes::~ControlRoutes() {
    m_eventThread.quit();
    m_eventThread.wait();
}

Outcome ControlRoutes::power(const QString& method) {
    if (!m_config.power)
        return Outcome::failure(403, u"power control is off in kavrel-brain's config"_s);
    if (!m_bus.isConnected())
        return Outcome::failure(503, u"no connection to the system bus"_s);
    // logind's verdict first: a refusal is then the answer, not only a line in the journal
    // after a success was already given.
    const QDBusMessage verdict = m_bus.call(logindCall(u"Can"_s + method), QDBus::Block,
                                            int(m_limits.systemd.callTime.count()));
    if (verdict.type() != QDBusMessage::ReplyMessage) {
        const QDBusError::ErrorType error = QDBusError(verdict).type();
        if (error == QDBusError::NoReply || error == QDBusError::Timeout ||
            error == QDBusError::ServiceUnknown || error == QDBusError::Disconnected)
            return Outcome::failure(
                503, u"logind did not answer Can%1: %2"_s.arg(method, verdict.errorMessage()));
        return Outcome::failure(error == QDBusError::AccessDenied ? 403 : 502,
                                u"logind refused to answer Can%1: %2 (%3)"_s.arg(
                                    method, verdict.errorMessage(), verdict.errorName()));
    }
    const QString can = verdict.arguments().value(0).toString();
    if (can != u"yes")
        return Outcome::failure(
            403, u"logind answers Can%1 with \"%2\": %3"_s.arg(method, can, whyNot(can)));
    // Queued to the control thread, so the timer starts there and the answer leaves now.
    QMetaObject::invokeMethod(
        m_powerContext.get(),
        [this, method] {
            QTimer::singleShot(m_limits.powerDelay, m_powerContext.get(), [this, method] {
                QDBusMessage message = logindCall(method);
                message << false; // not interactive: no one is there to answer a password prompt
                auto* watcher = new QDBusPendingCallWatcher(
                    m_bus.asyncCall(message, int(m_limits.systemd.callTime.count())),
                    m_powerContext.get());
                QObject::connect(
                    watcher, &QDBusPendingCallWatcher::finished, watcher, [method, watcher] {
                        if (watcher->isError())
                            qCWarning(controlLog).noquote()
                                << "logind refused" << method << ":" << watcher->error().message();
                        else
                            qCInfo(controlLog).noquote() << "logind accepted" << method;
                        watcher->deleteLater();
                    });
            });
        },
        Qt::QueuedConnection);
    return Outcome::ok({{u"status"_s, u"success"_s}, {u"message"_s, method + u" in a moment"_s}});
}

std::optional<AgentResponse> ControlRoutes::handle(const AgentRequest& request) {
    if (!request.path.startsWith(u'/'))
        return std::nullopt;
    // The server leaves "%2F" (and "%25") encoded so that a "/" inside a name cannot end its
    // segment: each segment is decoded once, after the split.
    QStringList parts;
    for (const QString& segment : request.path.mid(1).split(u'/'))
        parts.append(QUrl::fromPercentEncoding(segment.toUtf8()));
    const QString group = parts.value(0);
    const QString target = parts.value(1);
    const QString verb = parts.value(2);

    // The lists are read every few seconds and are not logged; everything else is.
    if (parts.size() == 2 && group == u"services" && target == u"list")
        return answer(request.method == "GET" ? m_units.list() : notAllowed());
    if (parts.size() == 2 && group == u"docker" && target == u"containers")
        return answer(request.method == "GET" ? m_docker.list() : notAllowed());

    struct Command {
        QByteArray method;
        QString action;
        std::function<Outcome()> run;
        bool logAnswered = true;
    };
    Command command;
    if (parts.size() == 3 && group == u"services" &&
        (verb == u"start" || verb == u"stop" || verb == u"restart"))
        command = {"POST", u"service "_s + verb, [&] { return m_units.control(target, verb); }};
    else if (parts.size() == 3 && group == u"services" && verb == u"logs")
        // A log view following a journal asks every few seconds: its answered polls go
        // unlogged like the lists (and cannot feed kavrel-brain's own journal to itself).
        command = {"GET", u"service logs"_s, [&] { return m_logs.read(target, request.query); },
                   !request.query.hasQueryItem(u"after"_s)};
    else if (parts.size() == 3 && group == u"docker" && (verb == u"start" || verb == u"stop"))
        command = {"POST", u"container "_s + verb, [&] { return m_docker.control(target, verb); }};
    else if (parts.size() == 3 && group == u"docker" && verb == u"logs")
        command = {"GET", u"container logs"_s, [&] { return m_docker.logs(target); }};
    else if (parts.size() == 2 && group == u"system" &&
             (target == u"reboot" || target == u"shutdown"))
        command = {"POST", target,
                   [&] { return power(target == u"reboot" ? u"Reboot"_s : u"PowerOff"_s); }};
    else
        return std::nullopt;

    const Outcome outcome = request.method == command.method ? command.run() : notAllowed();
    if (outcome.status == 200 && !command.logAnswered)
        return answer(outcome);
    qCInfo(controlLog).noquote() << u"client=%1 action=%2 target=%3 result=%4%5"_s.arg(
        request.client.toString(), command.action,
        group == u"system" ? u"machine"_s : printable(target), QString::number(outcome.status),
        outcome.note.isEmpty() ? QString() : u" ("_s + printable(outcome.note) + u')');
    return answer(outcome);
}

} // namespace kavrel::brain

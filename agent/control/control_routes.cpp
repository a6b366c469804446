#include "control/control_routes.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QJsonDocument>
#include <QTimer>

namespace kavrel::brain {

using namespace Qt::StringLiterals;

namespace {

AgentResponse answer(const Outcome& outcome) {
    return {outcome.status,
            outcome.written.isEmpty() ? QJsonDocument(outcome.body).toJson(QJsonDocument::Compact)
                                      : outcome.written,
            "application/json",
            {},
            outcome.note};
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

    namespace endpoint = brain_api::endpoint;
    // Each handler gets the container's or service's name, decoded after the split.
    const auto route = [this](const brain_api::Endpoint& served, auto run) {
        serve(served, [run](const AgentRequest& request, const QStringList& names) {
            return answer(run(request, names.value(0)));
        });
    };
    route(endpoint::services,
          [this](const AgentRequest&, const QString&) { return m_units.list(); });
    route(endpoint::containers,
          [this](const AgentRequest&, const QString&) { return m_docker.list(); });
    for (const auto& [served, verb] : {std::pair(&endpoint::serviceStart, u"start"_s),
                                       std::pair(&endpoint::serviceStop, u"stop"_s),
                                       std::pair(&endpoint::serviceRestart, u"restart"_s)})
        route(*served, [this, verb = verb](const AgentRequest&, const QString& name) {
            return m_units.control(name, verb);
        });
    route(endpoint::serviceLogs, [this](const AgentRequest& request, const QString& name) {
        return m_logs.read(name, request.query);
    });
    for (const auto& [served, verb] : {std::pair(&endpoint::containerStart, u"start"_s),
                                       std::pair(&endpoint::containerStop, u"stop"_s)})
        route(*served, [this, verb = verb](const AgentRequest&, const QString& name) {
            return m_docker.control(name, verb);
        });
    route(endpoint::containerLogs,
          [this](const AgentRequest&, const QString& name) { return m_docker.logs(name); });
    route(endpoint::reboot,
          [this](const AgentRequest&, const QString&) { return power(u"Reboot"_s); });
    route(endpoint::shutdown,
          [this](const AgentRequest&, const QString&) { return power(u"PowerOff"_s); });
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

} // namespace kavrel::brain

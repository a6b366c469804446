#include "brain_service.h"

#include "control/control_routes.h"
#include "log.h"

#include "exposition.h"

#include "brain_pairing.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFileInfo>
#include <QHostInfo>

namespace kavrel::brain {

BrainService::BrainService(AgentConfig config, Options options)
    : m_config(std::move(config)), m_options(std::move(options)), m_token(m_config.token),
      m_history(
          {m_config.database, HistoryStore::weekOfMinutes, m_config.sampleInterval, m_options.now}),
      // Beside the history, in a file of its own: the history's may be moved aside when
      // damaged, and the outbox must not go with it.
      m_alertStore(QFileInfo(m_config.database).dir().filePath(QStringLiteral("alerts.db"))),
      m_outbox(m_alertStore, m_config.alerts, QHostInfo::localHostName(), m_options.outbox),
      m_alertRoutes(m_config.alerts, m_alertStore, m_outbox, m_options.alerts.now),
      m_insights(m_history, m_config.cpuThreshold, m_config.sampleInterval),
      m_reads(m_live, m_history, m_insights, m_config.cpuThreshold, m_options.now,
              {controlFeatures(m_config.control) << QStringLiteral("alerts"),
               !m_config.token.isEmpty()},
              [this] { return alertMetrics(); }) {
    QList<AgentRoutes*> routes{&m_reads, &m_alertRoutes};
    // The system bus only when the owner opened what needs it (services, power, watched
    // services): a closed config, like every test's, never reaches systemd or logind.
    const bool needsBus = !m_config.control.services.isEmpty() || m_config.control.power ||
                          !m_config.alerts.services.isEmpty();
    m_control = std::make_unique<ControlRoutes>(
        m_config.control,
        needsBus ? QDBusConnection::systemBus()
                 : QDBusConnection(QStringLiteral("kavrel-brain-closed")),
        ControlLimits{}, m_options.journalDirectory, [this](const QString& id) {
            const auto reading = m_live.get();
            if (reading->containers) {
                for (const ContainerLoad& c : std::as_const(*reading->containers))
                    if (c.id == id)
                        return brain_api::ContainerUsage{
                            c.cpuPercent,
                            c.memoryBytes ? std::optional(qint64(*c.memoryBytes)) : std::nullopt};
            }
            return brain_api::ContainerUsage{};
        });
    routes.append(m_control.get());
    // A service that no longer accepts connections ends, so that its manager starts it again
    // (systemd's Restart=on-failure): running on deaf would look healthy to it for ever.
    m_server = std::make_unique<AgentServer>(
        m_options.limits, m_config.allow, routes, RequestRules{m_config.token, m_config.names}, [] {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [] { QCoreApplication::exit(acceptFailedStatus); },
                Qt::QueuedConnection);
        });
    m_tls = m_config.serverTls;
    m_server->setTls(m_tls);
    m_alertWatch = std::make_unique<AlertWatch>(
        m_config.alerts, m_alertStore, m_outbox,
        AlertSources{m_live, m_history, m_options.roots,
                     needsBus ? QDBusConnection::systemBus()
                              : QDBusConnection(QStringLiteral("kavrel-brain-closed")),
                     m_config.control.dockerSocket},
        m_options.alerts);
    m_sampleTimer.setInterval(m_config.sampleInterval);
    connect(&m_sampleTimer, &QTimer::timeout, this, &BrainService::storeSample);
}

BrainService::~BrainService() {
    // The workers read the history and the readings: they stop before those go.
    m_server->stop();
    m_alertWatch.reset();
}

QByteArray BrainService::alertMetrics() const {
    QMap<QString, int> firing;
    for (const QString& rule : m_config.alerts.rules())
        firing.insert(rule, 0);
    for (const ActiveAlert& alert : m_alertStore.active().value_or(QList<ActiveAlert>()))
        ++firing[alert.rule];
    return alertsExposition(firing, m_alertStore.outboxLength());
}

std::optional<QString> BrainService::start() {
    if (const auto error = m_history.open())
        reportStore(QStringLiteral("cannot open it: %1").arg(*error));
    m_sampling = std::make_unique<SamplingThread>(
        [options = m_options, control = m_config.control] {
            CollectorContext context;
            context.roots = options.roots;
            context.spaceOf = options.spaceOf;
            context.deadline = options.readDeadline;
            context.containerNames = options.containerNames;
            // A copy of the config: a collector the kernel keeps waiting may outlive the service.
            if (!context.containerNames)
                context.containerNames = [control] {
                    return dockerContainerNames(control, std::chrono::seconds(2));
                };
            return std::make_unique<Sampler>(context);
        },
        m_options.livePeriod, m_live);
    // The first answers carry a reading, unless the machine keeps the sampler waiting.
    m_sampling->waitForFirst(2 * m_options.readDeadline);
    m_intervalStart = readCpuTimes(m_options.roots);
    if (m_config.tls && !m_config.serverTls)
        return QStringLiteral("tls = on, but no certificate and key were read");
    const auto bound = m_server->start(m_config.listenAddress, m_config.listenPort);
    if (const QString* error = std::get_if<QString>(&bound))
        return *error;
    m_port = std::get<quint16>(bound);
    m_sampleTimer.start();
    if (const auto error = m_alertStore.open())
        qCWarning(lcBrain,
                  "error: the alerts' store cannot be opened (%s); alerts wait until it can",
                  qUtf8Printable(*error));
    m_outbox.start();
    m_alertWatch->start();
    return std::nullopt;
}

void BrainService::reload() {
    reloadToken();
    reloadTls();
}

void BrainService::reloadTls() {
    if (!m_config.tls)
        return;
    auto tls = readServiceTls(m_config);
    if (const QString* problem = std::get_if<QString>(&tls)) {
        qCCritical(lcBrain, "error: SIGHUP: %s; the key served before is still the one served",
                   qUtf8Printable(*problem));
        return;
    }
    const auto& served = std::get<std::shared_ptr<const ServerTls>>(tls);
    qCInfo(lcBrain, "SIGHUP: TLS key and certificate read again: %s %s",
           m_tls->pin() == served->pin() ? "the same key," : "a new key from now on,",
           qUtf8Printable(kavrel::pinFingerprint(served->pin())));
    m_tls = served;
    m_server->setTls(m_tls);
}

void BrainService::reloadToken() {
    if (m_config.tokenFile.isEmpty()) {
        qCInfo(lcBrain, "SIGHUP: no token_file is configured, nothing to read again");
        return;
    }
    const auto token = readServiceToken(m_config.tokenFile);
    if (const QString* problem = std::get_if<QString>(&token)) {
        qCCritical(lcBrain, "error: SIGHUP: %s; the token read before is still the one asked",
                   qUtf8Printable(*problem));
        return;
    }
    const bool changed = std::get<QByteArray>(token) != m_token;
    m_token = std::get<QByteArray>(token);
    m_server->setToken(m_token);
    qCInfo(lcBrain, "SIGHUP: the token file %s read again: %s", qUtf8Printable(m_config.tokenFile),
           changed ? "a new token is asked from now on, the one before is refused"
                   : "the token is the same");
}

// Said once when the history starts failing and once when it works again, not with every
// sample skipped meanwhile.
void BrainService::reportStore(const std::optional<QString>& problem) {
    if (problem && !m_storeFailing)
        qCWarning(lcBrain, "error: the history %s %s; samples are skipped until it works again",
                  qUtf8Printable(m_config.database), qUtf8Printable(*problem));
    else if (!problem && m_storeFailing)
        qCInfo(lcBrain, "the history %s works again", qUtf8Printable(m_config.database));
    m_storeFailing = problem.has_value();
}

void BrainService::storeSample() {
    const auto reading = m_live.get();
    // The CPU over the whole interval, not just the last live reading's few seconds,
    // so that a short spike is not taken for a minute of load.
    const std::optional<CpuTimes> now = readCpuTimes(m_options.roots);
    const double cpu =
        now && m_intervalStart ? cpuUsagePercent(*m_intervalStart, *now) : reading->cpuUsage;
    m_intervalStart = now;
    Sample sample;
    sample.time = m_options.now().toSecsSinceEpoch();
    sample.cpu = cpu;
    sample.cpuTemp = reading->cpuTemp;
    sample.ram = reading->memory ? reading->memory->percent() : 0;
    if (reading->gpu) {
        sample.gpuTemp = reading->gpu->temp;
        sample.gpuUsage = reading->gpu->usage;
    }
    if (!reading->topProcesses.isEmpty())
        sample.topProcess = reading->topProcesses.first().name;
    for (const HistoryColumn& column : collectorHistoryColumns())
        sample.*column.field = column.value(m_intervalReading.get(), *reading);
    m_intervalReading = reading;
    std::optional<QString> problem;
    if (!m_history.isOpen()) {
        if (const auto error = m_history.open())
            problem = QStringLiteral("cannot open it: %1").arg(*error);
    }
    if (!problem && !m_history.append(sample))
        problem = QStringLiteral("cannot take a sample (a full or read-only disk?)");
    reportStore(problem);
}

} // namespace kavrel::brain

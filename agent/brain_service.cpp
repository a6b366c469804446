#include "brain_service.h"

#include "control/control_routes.h"
#include "log.h"

#include <QDBusConnection>

namespace kavrel::brain {

BrainService::BrainService(AgentConfig config, Options options)
    : m_config(std::move(config)), m_sampler(options.roots),
      m_history({m_config.database, HistoryStore::weekOfMinutes, std::chrono::hours(7 * 24)}),
      m_insights(m_history, m_config.cpuThreshold, m_config.sampleInterval),
      m_reads(m_live, m_history, m_insights, m_config.cpuThreshold), m_roots(options.roots) {
    QList<AgentRoutes*> routes{&m_reads};
    // The system bus only when the owner opened what needs it (services, power): a closed
    // config, like every test's, never reaches systemd or logind.
    const bool needsBus = !m_config.control.services.isEmpty() || m_config.control.power;
    m_control = std::make_unique<ControlRoutes>(
        m_config.control, needsBus ? QDBusConnection::systemBus()
                                   : QDBusConnection(QStringLiteral("kavrel-brain-closed")));
    routes.append(m_control.get());
    m_server = std::make_unique<AgentServer>(options.limits, m_config.allow, routes,
                                             RequestRules{m_config.token, m_config.names});
    m_liveTimer.setInterval(options.livePeriod);
    m_sampleTimer.setInterval(m_config.sampleInterval);
    connect(&m_liveTimer, &QTimer::timeout, this, &BrainService::takeReading);
    connect(&m_sampleTimer, &QTimer::timeout, this, &BrainService::storeSample);
}

BrainService::~BrainService() {
    // The workers read the history and the readings: they stop before those go.
    m_server->stop();
}

std::optional<QString> BrainService::start() {
    if (const auto error = m_history.open())
        return QStringLiteral("cannot open the history %1: %2").arg(m_config.database, *error);
    takeReading();
    m_intervalStart = readCpuTimes(m_roots);
    const auto bound = m_server->start(m_config.listenAddress, m_config.listenPort);
    if (const QString* error = std::get_if<QString>(&bound))
        return *error;
    m_port = std::get<quint16>(bound);
    m_liveTimer.start();
    m_sampleTimer.start();
    // The reading at start covers only the moments since the sampler began; the next
    // one comes sooner than the period so that early answers show settled rates.
    QTimer::singleShot(std::min<std::chrono::milliseconds>(m_liveTimer.intervalAsDuration(),
                                                           std::chrono::seconds(1)),
                       this, &BrainService::takeReading);
    return std::nullopt;
}

void BrainService::takeReading() {
    m_live.set(m_sampler.sample());
}

void BrainService::storeSample() {
    const auto reading = m_live.get();
    // The CPU over the whole interval, not just the last live reading's few seconds,
    // so that a short spike is not taken for a minute of load.
    const std::optional<CpuTimes> now = readCpuTimes(m_roots);
    const double cpu =
        now && m_intervalStart ? cpuUsagePercent(*m_intervalStart, *now) : reading->cpuUsage;
    m_intervalStart = now;
    Sample sample{QDateTime::currentSecsSinceEpoch(),
                  cpu,
                  reading->cpuTemp,
                  reading->memory ? reading->memory->percent() : 0,
                  std::nullopt,
                  std::nullopt,
                  reading->topProcesses.isEmpty() ? QString() : reading->topProcesses.first().name};
    if (reading->gpu) {
        sample.gpuTemp = reading->gpu->temp;
        sample.gpuUsage = reading->gpu->usage;
    }
    if (!m_history.append(sample))
        qCWarning(lcBrain, "error: cannot store a sample in %s", qUtf8Printable(m_config.database));
}

} // namespace kavrel::brain

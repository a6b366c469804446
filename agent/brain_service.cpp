#include "brain_service.h"

#include "control/control_routes.h"
#include "log.h"

#include <QCoreApplication>
#include <QDBusConnection>

namespace kavrel::brain {

BrainService::BrainService(AgentConfig config, Options options)
    : m_config(std::move(config)), m_options(std::move(options)),
      m_history(
          {m_config.database, HistoryStore::weekOfMinutes, m_config.sampleInterval, m_options.now}),
      m_insights(m_history, m_config.cpuThreshold, m_config.sampleInterval),
      m_reads(m_live, m_history, m_insights, m_config.cpuThreshold, m_options.now,
              {controlFeatures(m_config.control), !m_config.token.isEmpty()}) {
    QList<AgentRoutes*> routes{&m_reads};
    // The system bus only when the owner opened what needs it (services, power): a closed
    // config, like every test's, never reaches systemd or logind.
    const bool needsBus = !m_config.control.services.isEmpty() || m_config.control.power;
    m_control = std::make_unique<ControlRoutes>(
        m_config.control,
        needsBus ? QDBusConnection::systemBus()
                 : QDBusConnection(QStringLiteral("kavrel-brain-closed")),
        ControlLimits{}, m_options.journalDirectory);
    routes.append(m_control.get());
    // A service that no longer accepts connections ends, so that its manager starts it again
    // (systemd's Restart=on-failure): running on deaf would look healthy to it for ever.
    m_server = std::make_unique<AgentServer>(
        m_options.limits, m_config.allow, routes, RequestRules{m_config.token, m_config.names}, [] {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [] { QCoreApplication::exit(acceptFailedStatus); },
                Qt::QueuedConnection);
        });
    m_sampleTimer.setInterval(m_config.sampleInterval);
    connect(&m_sampleTimer, &QTimer::timeout, this, &BrainService::storeSample);
}

BrainService::~BrainService() {
    // The workers read the history and the readings: they stop before those go.
    m_server->stop();
}

std::optional<QString> BrainService::start() {
    if (const auto error = m_history.open())
        reportStore(QStringLiteral("cannot open it: %1").arg(*error));
    m_sampling = std::make_unique<SamplingThread>(
        [options = m_options] {
            return std::make_unique<Sampler>(options.roots, options.spaceOf, options.diskDeadline);
        },
        m_options.livePeriod, m_live);
    // The first answers carry a reading, unless the machine keeps the sampler waiting.
    m_sampling->waitForFirst(2 * m_options.diskDeadline);
    m_intervalStart = readCpuTimes(m_options.roots);
    const auto bound = m_server->start(m_config.listenAddress, m_config.listenPort);
    if (const QString* error = std::get_if<QString>(&bound))
        return *error;
    m_port = std::get<quint16>(bound);
    m_sampleTimer.start();
    return std::nullopt;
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
    Sample sample{m_options.now().toSecsSinceEpoch(),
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

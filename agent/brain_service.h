#pragma once

#include "alerts/alert_routes.h"
#include "alerts/alert_store.h"
#include "alerts/alert_watch.h"
#include "alerts/outbox.h"
#include "config.h"
#include "history_store.h"
#include "http_server.h"
#include "insights.h"
#include "live_metrics.h"
#include "read_routes.h"

#include <QObject>
#include <QTimer>

#include <memory>

namespace kavrel::brain {

// The status the program ends with when it can no longer accept connections: EX_TEMPFAIL,
// a failure worth a restart (not a config to mend).
inline constexpr int acceptFailedStatus = 75;

// The whole service: live readings every `livePeriod`, a stored sample every
// sample_interval, and the HTTP server answering from both.
class BrainService : public QObject {
public:
    struct Options {
        SystemRoots roots;
        std::chrono::milliseconds livePeriod{5000};
        ServerLimits limits;
        // The journal files the services' logs are read from; empty means the system journal.
        QString journalDirectory;
        SpaceOf spaceOf = statvfsSpace;
        // How long a reading waits for each of its collectors.
        std::chrono::milliseconds readDeadline{1000};
        ContainerNames containerNames;
        std::function<QDateTime()> now = &QDateTime::currentDateTime;
        AlertTiming alerts;
        OutboxTiming outbox;
    };
    BrainService(AgentConfig config, Options options);
    ~BrainService() override;

    // Starts the readings and listening; why not, when it cannot. A history that cannot
    // be opened is no reason: it is tried again with every sample.
    std::optional<QString> start();
    quint16 port() const { return m_port; }
    // SIGHUP: reads the token file, and with tls on the certificate and key, again and serves
    // with what they now hold; a file that is refused leaves what was served, and says so.
    void reload();

private:
    void reloadToken();
    void reloadTls();
    void storeSample();
    void reportStore(const std::optional<QString>& problem);

    QByteArray alertMetrics() const;

    const AgentConfig m_config;
    const Options m_options;
    QByteArray m_token; // asked of every request but GET /health; changes on SIGHUP
    std::shared_ptr<const ServerTls> m_tls; // served with tls on; changes on SIGHUP
    LatestReading m_live;
    HistoryStore m_history;
    AlertStore m_alertStore;
    Outbox m_outbox;
    AlertRoutes m_alertRoutes;
    std::unique_ptr<AlertWatch> m_alertWatch;
    Insights m_insights;
    ReadRoutes m_reads;
    std::unique_ptr<AgentRoutes> m_control;
    std::unique_ptr<AgentServer> m_server;
    std::unique_ptr<SamplingThread> m_sampling;
    std::optional<CpuTimes> m_intervalStart;
    std::shared_ptr<const Reading> m_intervalReading; // the reading the last sample was of
    QTimer m_sampleTimer;
    bool m_storeFailing = false;
    quint16 m_port = 0;
};

} // namespace kavrel::brain

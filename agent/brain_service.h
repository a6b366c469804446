#pragma once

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
    };
    BrainService(AgentConfig config, Options options);
    ~BrainService() override;

    // Opens the history and starts listening; why not, when it cannot.
    std::optional<QString> start();
    quint16 port() const { return m_port; }

private:
    void takeReading();
    void storeSample();

    const AgentConfig m_config;
    Sampler m_sampler;
    LatestReading m_live;
    HistoryStore m_history;
    Insights m_insights;
    ReadRoutes m_reads;
    std::unique_ptr<AgentRoutes> m_control;
    std::unique_ptr<AgentServer> m_server;
    std::optional<CpuTimes> m_intervalStart;
    SystemRoots m_roots;
    QTimer m_liveTimer;
    QTimer m_sampleTimer;
    quint16 m_port = 0;
};

} // namespace kavrel::brain

#pragma once

#include "agent_http.h"
#include "history_store.h"
#include "insights.h"
#include "live_metrics.h"

#include <QUrlQuery>

#include <functional>
#include <optional>

namespace kavrel::brain {

// What /health says of the Brain beside "ok": the extras it serves, and whether every other
// request must carry a token, so that a dashboard that has none can say so at connect.
struct HealthFacts {
    QStringList features;
    bool tokenRequired = false;
};

// The reads the dashboard makes (health, current metrics, history, CPU events, weekly
// summary) and the Prometheus exposition at /metrics.
class ReadRoutes : public AgentRoutes {
public:
    using Now = std::function<QDateTime()>;
    // `moreMetrics`: exposition lines of other parts of the service, after the readings'.
    ReadRoutes(const LatestReading& live, const HistoryStore& history, const Insights& insights,
               double cpuThreshold, Now now = &QDateTime::currentDateTime, HealthFacts health = {},
               std::function<QByteArray()> moreMetrics = {});

private:
    AgentResponse history(const QUrlQuery& query) const;
    AgentResponse events(const QUrlQuery& query) const;

    const LatestReading& m_live;
    const HistoryStore& m_history;
    const Insights& m_insights;
    const double m_threshold;
    const Now m_now;
    const HealthFacts m_health;
    const std::function<QByteArray()> m_moreMetrics;
};

} // namespace kavrel::brain

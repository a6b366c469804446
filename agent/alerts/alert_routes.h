#pragma once

#include "agent_http.h"
#include "alerts/alert_store.h"
#include "alerts/outbox.h"

namespace kavrel::brain {

// GET /alerts (the active alerts and the newest events) and POST /alerts/test (a test
// notification through the outbox, logged as control requests are).
class AlertRoutes : public AgentRoutes {
public:
    AlertRoutes(const AlertConfig& config, AlertStore& store, Outbox& outbox,
                std::function<QDateTime()> now);

    static constexpr int eventsShown = 100;

private:
    AgentResponse list() const;
    AgentResponse test();

    const AlertConfig& m_config;
    AlertStore& m_store;
    Outbox& m_outbox;
    const std::function<QDateTime()> m_now;
    const QStringList m_channels;
};

} // namespace kavrel::brain

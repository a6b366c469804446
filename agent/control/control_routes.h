#pragma once

#include "agent_http.h"
#include "control/docker_engine.h"
#include "control/service_logs.h"
#include "control/systemd_units.h"

#include <QDBusConnection>
#include <QThread>

#include <chrono>
#include <memory>

namespace kavrel::brain {

struct ControlLimits {
    SystemdLimits systemd;
    DockerLimits docker;
    ServiceLogLimits logs;
    // The answer to a reboot or shutdown goes out first; the machine follows after this.
    std::chrono::milliseconds powerDelay{1000};
};

// The extras beside the reads that a config opens, as /health names them: "service-logs" when
// at least one service is open.
QStringList controlFeatures(const ControlConfig& config);

// The control half of the Brain API: services, containers and power. Only what the owner
// opened in the config is controlled; every control request is logged with its result.
class ControlRoutes : public AgentRoutes {
public:
    // `journalDirectory`: the journal files the services' logs are read from; empty means the
    // machine's system journal.
    // `containerUsage`: what each listed container uses.
    ControlRoutes(ControlConfig config, QDBusConnection systemBus, ControlLimits limits = {},
                  QString journalDirectory = {}, ContainerUsageOf containerUsage = {});
    ~ControlRoutes() override;

private:
    Outcome power(const QString& method);

    ControlConfig m_config;
    QDBusConnection m_bus;
    ControlLimits m_limits;
    QThread m_eventThread; // hears systemd's signals and runs the power timer
    std::unique_ptr<QObject> m_powerContext;
    SystemdUnits m_units;
    DockerEngine m_docker;
    ServiceLogs m_logs;
};

} // namespace kavrel::brain

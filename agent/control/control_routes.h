#pragma once

#include "agent_http.h"
#include "control/docker_engine.h"
#include "control/systemd_units.h"

#include <QDBusConnection>
#include <QThread>

#include <chrono>
#include <memory>

namespace kavrel::brain {

struct ControlLimits {
    SystemdLimits systemd;
    DockerLimits docker;
    // The answer to a reboot or shutdown goes out first; the machine follows after this.
    std::chrono::milliseconds powerDelay{1000};
};

// The control half of the Brain API: services, containers and power. Only what the owner
// opened in the config is controlled; every control request is logged with its result.
class ControlRoutes : public AgentRoutes {
public:
    ControlRoutes(ControlConfig config, QDBusConnection systemBus, ControlLimits limits = {});
    ~ControlRoutes() override;

    std::optional<AgentResponse> handle(const AgentRequest& request) override;

private:
    Outcome power(const QString& method);

    ControlConfig config_;
    QDBusConnection bus_;
    ControlLimits limits_;
    QThread eventThread_; // hears systemd's signals and runs the power timer
    std::unique_ptr<QObject> powerContext_;
    SystemdUnits units_;
    DockerEngine docker_;
};

} // namespace kavrel::brain

#pragma once

#include "agent_http.h"
#include "control/outcome.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QDeadlineTimer>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QWaitCondition>

#include <chrono>
#include <optional>

namespace kavrel::brain {

// The unit a name in the config's `services` stands for: "nginx" means nginx.service, as
// with systemctl.
QString serviceUnit(const QString& name);
// Why a name cannot be in `services`: a unit of another type (reboot.target), or a service
// that reboots, powers off, suspends or isolates the machine (systemd-reboot.service).
std::optional<QString> serviceProblem(const QString& name);

struct SystemdLimits {
    std::chrono::milliseconds callTime{3000}; // one D-Bus call
    std::chrono::milliseconds listTime{4000}; // all of the list (the dashboard waits 5 s)
    std::chrono::milliseconds jobTime{
        8000}; // a start, stop or restart to its end (the dashboard waits 10 s)
};

// Collects the ends of systemd's jobs (JobRemoved) so that a request thread can wait for its
// own. Lives in a thread with an event loop, where the bus delivers the signal.
class JobWatcher : public QObject {
    Q_OBJECT
public:
    explicit JobWatcher(QStringList units);
    // The job's result ("done", "failed", ...), or nothing when the deadline passed first.
    std::optional<QString> wait(const QString& job, QDeadlineTimer deadline);

public Q_SLOTS:
    void jobRemoved(uint id, const QDBusObjectPath& job, const QString& unit,
                    const QString& result);

private:
    const QStringList m_units; // only their jobs are kept: the machine's others pass by
    QMutex m_mutex;
    QWaitCondition m_changed;
    QHash<QString, QString> m_results;
};

// The services through systemd's D-Bus API: only the units named in the config.
class SystemdUnits {
public:
    // `eventThread` runs the event loop where the end of a job is heard.
    SystemdUnits(ControlConfig config, QDBusConnection bus, SystemdLimits limits,
                 QThread* eventThread);
    ~SystemdUnits();

    Outcome list() const;
    Outcome control(const QString& name, const QString& action); // "start", "stop" or "restart"

private:
    QDBusMessage call(const QString& path, const QString& interface, const QString& method,
                      const QVariantList& arguments, const QDeadlineTimer& deadline) const;

    ControlConfig m_config;
    QDBusConnection m_bus;
    SystemdLimits m_limits;
    JobWatcher* m_watcher;
};

} // namespace kavrel::brain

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

namespace kavrel::brain {

// "nginx" in the config means nginx.service, as with systemctl.
QString unitName(const QString& name);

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
    const QStringList units_; // only their jobs are kept: the machine's others pass by
    QMutex mutex_;
    QWaitCondition changed_;
    QHash<QString, QString> results_;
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

    ControlConfig config_;
    QDBusConnection bus_;
    SystemdLimits limits_;
    JobWatcher* watcher_;
};

} // namespace kavrel::brain

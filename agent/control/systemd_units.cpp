/*
 * Lists and controls the configured systemd units through blocking D-Bus calls, with one deadline
 * shared by all the calls of a request. `list` asks the manager for a unit's object path and then
 * reads that object's properties; `control` starts a job and sleeps until the job's end is heard.
 * That end is a signal: `JobWatcher` receives it in the event thread and hands the result to the
 * request thread through a map guarded by a mutex and keyed by job path.
 */
#include "control/systemd_units.h"

#include "control/control_log.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QJsonArray>
#include <QMutexLocker>
#include <QThread>

namespace kavrel::brain {

using namespace Qt::StringLiterals;

namespace {

const QString systemd = u"org.freedesktop.systemd1"_s;
const QString managerPath = u"/org/freedesktop/systemd1"_s;
const QString manager = u"org.freedesktop.systemd1.Manager"_s;
// Unclaimed results also come from jobs that other programs start on the configured units.
constexpr qsizetype keptResults = 64;

// NoSuchUnit has no value in Qt's enum, so it is told by name. `list` takes 503 to mean that
// systemd itself is out of reach, and gives up on it.
int statusFor(const QDBusError& error) {
    switch (error.type()) {
    case QDBusError::ServiceUnknown:
    case QDBusError::NoReply:
    case QDBusError::Disconnected:
    case QDBusError::Timeout:
        return 503;
    case QDBusError::AccessDenied:
        return 403;
    default:
        return error.name() == u"org.freedesktop.systemd1.NoSuchUnit" ? 404 : 500;
    }
}

} // namespace

// Any dot counts as a type suffix: `backup.timer` passes unchanged, and a service with a dot in
// its own name needs `.service` written out.
QString unitName(const QString& name) {
    return name.contains(u'.') ? name : name + u".service"_s;
}

JobWatcher::JobWatcher(QStringList units) : units_(std::move(units)) {}

void JobWatcher::jobRemoved(uint, const QDBusObjectPath& job, const QString& unit,
                            const QString& result) {
    // `units_` is const, so it can be read before the lock is taken.
    if (!units_.contains(unit))
        return;
    QMutexLocker lock(&mutex_);
    // A job nobody waited for (its request gave up) must not pile up.
    if (results_.size() >= keptResults)
        results_.clear();
    results_.insert(job.path(), result);
    // Requests for different jobs share this one condition; waking a single thread could wake the
    // wrong one.
    changed_.wakeAll();
}

std::optional<QString> JobWatcher::wait(const QString& job, QDeadlineTimer deadline) {
    QMutexLocker lock(&mutex_);
    // The job may have ended before this call, so the map is checked before sleeping. Waking
    // proves only that some job ended, hence the loop.
    while (!results_.contains(job))
        if (!changed_.wait(&mutex_, deadline))
            return std::nullopt;
    // Taking removes the entry, so a job's result can be had once.
    return results_.take(job);
}

SystemdUnits::SystemdUnits(ControlConfig config, QDBusConnection bus, SystemdLimits limits,
                           QThread* eventThread)
    : config_(std::move(config)), bus_(std::move(bus)), limits_(limits) {
    // JobRemoved carries full unit names, so `nginx` has to become `nginx.service` here to match.
    QStringList units;
    for (const QString& name : std::as_const(config_.services))
        units.append(unitName(name));
    watcher_ = new JobWatcher(units);
    watcher_->moveToThread(eventThread);
    // The slot's signature names QDBusObjectPath: without the type registered by then, the
    // connection fails and no job's end is ever heard.
    qRegisterMetaType<QDBusObjectPath>();
    // Heard before any job is started, so that even a job that ends at once is not missed.
    if (bus_.isConnected() &&
        !bus_.connect(systemd, managerPath, manager, u"JobRemoved"_s, watcher_,
                      SLOT(jobRemoved(uint, QDBusObjectPath, QString, QString))))
        qCWarning(controlLog).noquote()
            << "cannot hear the ends of systemd's jobs:" << bus_.lastError().message();
}

SystemdUnits::~SystemdUnits() {
    bus_.disconnect(systemd, managerPath, manager, u"JobRemoved"_s, watcher_,
                    SLOT(jobRemoved(uint, QDBusObjectPath, QString, QString)));
    delete watcher_;
}

QDBusMessage SystemdUnits::call(const QString& path, const QString& interface,
                                const QString& method, const QVariantList& arguments,
                                const QDeadlineTimer& deadline) const {
    QDBusMessage message = QDBusMessage::createMethodCall(systemd, path, interface, method);
    message.setArguments(arguments);
    // With the default limits, a list that has used 2500 of its 4000 ms gives its next call 1500
    // ms, not 3000.
    const qint64 left = qMin<qint64>(limits_.callTime.count(), deadline.remainingTime());
    // A spent deadline leaves 0, raised to 1 so that the timeout stays positive.
    return bus_.call(message, QDBus::Block, int(qMax<qint64>(left, 1)));
}

Outcome SystemdUnits::list() const {
    const QDeadlineTimer deadline(limits_.listTime);
    QJsonArray services;
    for (const QString& name : config_.services) {
        // LoadUnit also reaches units that are not in memory, where GetUnit would fail.
        const QDBusMessage loaded =
            call(managerPath, manager, u"LoadUnit"_s, {unitName(name)}, deadline);
        QVariantMap properties;
        if (loaded.type() == QDBusMessage::ReplyMessage) {
            const QString path = qdbus_cast<QDBusObjectPath>(loaded.arguments().value(0)).path();
            const QDBusMessage all = call(path, u"org.freedesktop.DBus.Properties"_s, u"GetAll"_s,
                                          {u"org.freedesktop.systemd1.Unit"_s}, deadline);
            if (all.type() == QDBusMessage::ReplyMessage)
                properties = qdbus_cast<QVariantMap>(all.arguments().value(0));
        } else if (statusFor(QDBusError(loaded)) == 503) {
            return Outcome::failure(503, u"systemd is not available: "_s + loaded.errorMessage());
        }
        // A unit systemd cannot load stays in the list, stopped, so the owner sees the name.
        const QString active = properties.value(u"ActiveState"_s, u"unknown"_s).toString();
        const QString enabled = properties.value(u"UnitFileState"_s).toString();
        // `name` keeps the config's spelling, the one `control` accepts.
        services.append(QJsonObject{
            {u"name"_s, name},
            {u"active"_s, active == u"active" || active == u"reloading"},
            {u"enabled"_s, enabled == u"enabled" || enabled == u"enabled-runtime"},
            {u"status"_s, active},
            {u"sub_state"_s, properties.value(u"SubState"_s).toString()},
            {u"description"_s, properties.value(u"Description"_s).toString()},
        });
    }
    return Outcome::ok({{u"services"_s, services}});
}

Outcome SystemdUnits::control(const QString& name, const QString& action) {
    // Compared as spelled: with `nginx` in the config, `nginx.service` gets 403.
    if (!config_.services.contains(name))
        return Outcome::failure(403,
                                u"service %1 is not open to control in the config"_s.arg(name));
    const QDeadlineTimer deadline(limits_.jobTime);
    // systemd sends JobRemoved only to subscribed clients; a repeated Subscribe is harmless.
    call(managerPath, manager, u"Subscribe"_s, {}, deadline);
    // Whatever is neither start nor stop restarts the unit, so the caller must pass one of the
    // three words.
    const QString method = action == u"start"  ? u"StartUnit"_s
                           : action == u"stop" ? u"StopUnit"_s
                                               : u"RestartUnit"_s;
    const QDBusMessage reply =
        call(managerPath, manager, method, {unitName(name), u"replace"_s}, deadline);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return Outcome::failure(statusFor(QDBusError(reply)), reply.errorMessage());
    // The reply comes when the job is queued, not when it ends; its path is the key to wait for.
    const QString job = qdbus_cast<QDBusObjectPath>(reply.arguments().value(0)).path();
    const std::optional<QString> result = watcher_->wait(job, deadline);
    // Giving up does not cancel the job, which may still finish in systemd.
    if (!result)
        return Outcome::failure(504, u"the %1 job of %2 has not ended yet"_s.arg(action, name));
    if (*result != u"done")
        return Outcome::failure(500,
                                u"the %1 job of %2 ended with %3"_s.arg(action, name, *result));
    return Outcome::ok({{u"status"_s, u"success"_s}, {u"service"_s, name}, {u"action"_s, action}});
}

} // namespace kavrel::brain

#include "control/systemd_units.h"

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

// systemd refuses a job when polkit says no (AccessDenied) or would ask for a password no one
// can give (InteractiveAuthorizationRequired): the answer names polkit and the way to mend it,
// not only systemd's "Permission denied".
Outcome jobRefused(const QDBusMessage& reply, const QString& action, const QString& unit) {
    const QString error = reply.errorName();
    if (error != u"org.freedesktop.DBus.Error.AccessDenied" &&
        error != u"org.freedesktop.DBus.Error.InteractiveAuthorizationRequired")
        return Outcome::failure(statusFor(QDBusError(reply)), reply.errorMessage());
    return Outcome::failure(
        403, u"polkit does not let this service %1 %2 (systemd: %3); `sudo kavrel-brain "
             "--write-polkit-rule` writes its rule from the config"_s.arg(action, unit,
                                                                          reply.errorMessage()));
}

} // namespace

QString serviceUnit(const QString& name) {
    return name.endsWith(u".service"_s) ? name : name + u".service"_s;
}

std::optional<QString> serviceProblem(const QString& name) {
    static const QStringList otherTypes{u".target"_s, u".socket"_s, u".mount"_s, u".automount"_s,
                                        u".swap"_s,   u".timer"_s,  u".path"_s,  u".slice"_s,
                                        u".scope"_s,  u".device"_s};
    // Units that reboot, power off, suspend or isolate the machine, or open a root shell:
    // starting one is power control or worse, whatever `power` says.
    static const QStringList machineWide{u"systemd-reboot.service"_s,
                                         u"systemd-poweroff.service"_s,
                                         u"systemd-halt.service"_s,
                                         u"systemd-kexec.service"_s,
                                         u"systemd-soft-reboot.service"_s,
                                         u"systemd-exit.service"_s,
                                         u"systemd-suspend.service"_s,
                                         u"systemd-hibernate.service"_s,
                                         u"systemd-hybrid-sleep.service"_s,
                                         u"systemd-suspend-then-hibernate.service"_s,
                                         u"emergency.service"_s,
                                         u"rescue.service"_s,
                                         u"debug-shell.service"_s,
                                         u"initrd-cleanup.service"_s,
                                         u"initrd-switch-root.service"_s,
                                         u"system-update-cleanup.service"_s,
                                         u"packagekit-offline-update.service"_s};
    for (const QString& type : otherTypes)
        if (name.endsWith(type))
            return u"\"%1\" is not a service"_s.arg(name);
    if (machineWide.contains(serviceUnit(name)))
        return u"\"%1\" acts on the whole machine, not a service"_s.arg(name);
    return std::nullopt;
}

JobWatcher::JobWatcher(QStringList units) : m_units(std::move(units)) {}

void JobWatcher::jobRemoved(uint, const QDBusObjectPath& job, const QString& unit,
                            const QString& result) {
    if (!m_units.contains(unit))
        return;
    QMutexLocker lock(&m_mutex);
    // A job nobody waited for (its request gave up) must not pile up.
    if (m_results.size() >= keptResults)
        m_results.clear();
    m_results.insert(job.path(), result);
    m_changed.wakeAll();
}

std::optional<QString> JobWatcher::wait(const QString& job, QDeadlineTimer deadline) {
    QMutexLocker lock(&m_mutex);
    while (!m_results.contains(job))
        if (!m_changed.wait(&m_mutex, deadline))
            return std::nullopt;
    return m_results.take(job);
}

SystemdUnits::SystemdUnits(ControlConfig config, QDBusConnection bus, SystemdLimits limits,
                           QThread* eventThread)
    : m_config(std::move(config)), m_bus(std::move(bus)), m_limits(limits) {
    QStringList units;
    for (const QString& name : std::as_const(m_config.services))
        units.append(serviceUnit(name));
    m_watcher = new JobWatcher(units);
    m_watcher->moveToThread(eventThread);
    // The slot's signature names QDBusObjectPath: without the type registered by then, the
    // connection fails and no job's end is ever heard.
    qRegisterMetaType<QDBusObjectPath>();
    // Heard before any job is started, so that even a job that ends at once is not missed.
    if (m_bus.isConnected() &&
        !m_bus.connect(systemd, managerPath, manager, u"JobRemoved"_s, m_watcher,
                       SLOT(jobRemoved(uint, QDBusObjectPath, QString, QString))))
        qCWarning(controlLog).noquote()
            << "cannot hear the ends of systemd's jobs:" << m_bus.lastError().message();
}

SystemdUnits::~SystemdUnits() {
    m_bus.disconnect(systemd, managerPath, manager, u"JobRemoved"_s, m_watcher,
                     SLOT(jobRemoved(uint, QDBusObjectPath, QString, QString)));
    delete m_watcher;
}

QDBusMessage SystemdUnits::call(const QString& path, const QString& interface,
                                const QString& method, const QVariantList& arguments,
                                const QDeadlineTimer& deadline) const {
    QDBusMessage message = QDBusMessage::createMethodCall(systemd, path, interface, method);
    message.setArguments(arguments);
    const qint64 left = qMin<qint64>(m_limits.callTime.count(), deadline.remainingTime());
    return m_bus.call(message, QDBus::Block, int(qMax<qint64>(left, 1)));
}

Outcome SystemdUnits::list() const {
    const QDeadlineTimer deadline(m_limits.listTime);
    QJsonArray services;
    for (const QString& name : m_config.services) {
        const QDBusMessage loaded =
            call(managerPath, manager, u"LoadUnit"_s, {serviceUnit(name)}, deadline);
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
    if (!m_config.services.contains(name))
        return Outcome::failure(403,
                                u"service %1 is not open to control in the config"_s.arg(name));
    const QDeadlineTimer deadline(m_limits.jobTime);
    // systemd sends JobRemoved only to subscribed clients; a repeated Subscribe is harmless.
    call(managerPath, manager, u"Subscribe"_s, {}, deadline);
    const QString method = action == u"start"  ? u"StartUnit"_s
                           : action == u"stop" ? u"StopUnit"_s
                                               : u"RestartUnit"_s;
    const QDBusMessage reply =
        call(managerPath, manager, method, {serviceUnit(name), u"replace"_s}, deadline);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return jobRefused(reply, action, serviceUnit(name));
    const QString job = qdbus_cast<QDBusObjectPath>(reply.arguments().value(0)).path();
    const std::optional<QString> result = m_watcher->wait(job, deadline);
    if (!result)
        return Outcome::failure(504, u"the %1 job of %2 has not ended yet"_s.arg(action, name));
    if (*result != u"done")
        return Outcome::failure(500,
                                u"the %1 job of %2 ended with %3"_s.arg(action, name, *result));
    return Outcome::ok({{u"status"_s, u"success"_s}, {u"service"_s, name}, {u"action"_s, action}});
}

} // namespace kavrel::brain

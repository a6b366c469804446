#include "alerts/alert_watch.h"

#include "control/docker_engine.h"
#include "control/systemd_units.h"
#include "control/unix_http.h"
#include "log.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QUrl>

#include <cmath>

namespace kavrel::brain {

using namespace Qt::StringLiterals;
using json = nlohmann::json;

namespace {

QString percent(double value) {
    return QString::number(std::lround(value)) + u'%';
}

QString degrees(double value) {
    return QString::number(std::lround(value)) + u" °C"_s;
}

constexpr qint64 restartWindow = 600;
constexpr int restartsAllowed = 3;

} // namespace

AlertWatch::AlertWatch(const AlertConfig& config, AlertStore& store, Outbox& outbox,
                       AlertSources sources, AlertTiming timing)
    : m_config(config), m_store(store), m_outbox(outbox), m_sources(std::move(sources)),
      m_timing(std::move(timing)), m_channels(channelNames(m_config)),
      m_context(std::make_unique<QObject>()) {
    m_thread.setObjectName(u"kavrel-brain-alerts"_s);
    if (!m_config.services.isEmpty()) {
        ControlConfig watched;
        watched.services = m_config.services;
        m_units =
            std::make_unique<SystemdUnits>(watched, m_sources.bus, SystemdLimits{}, &m_thread);
    }
    m_context->moveToThread(&m_thread);
}

AlertWatch::~AlertWatch() {
    // The context goes in its own thread, with its timer, before the thread ends.
    QObject* context = m_context.release();
    if (m_thread.isRunning())
        QMetaObject::invokeMethod(
            context, [context] { delete context; }, Qt::BlockingQueuedConnection);
    else
        delete context;
    m_thread.quit();
    m_thread.wait();
}

void AlertWatch::start() {
    m_thread.start();
    // The context as it is now: a stop right after the start takes m_context before this
    // runs in the thread, and deletes the context only after it (the calls keep their order).
    QObject* context = m_context.get();
    QMetaObject::invokeMethod(context, [this, context] {
        auto* timer = new QTimer(context);
        QObject::connect(timer, &QTimer::timeout, context, [this] { look(); });
        timer->start(m_timing.period);
        look();
    });
}

bool AlertWatch::quiet(const QDateTime& at) const {
    if (!m_config.quietHours)
        return false;
    const QTime time = at.toLocalTime().time();
    const int minute = time.hour() * 60 + time.minute();
    const auto [start, end] = *m_config.quietHours;
    return start < end ? minute >= start && minute < end : minute >= start || minute < end;
}

QList<Observation> AlertWatch::readingObservations(QStringList& seen) const {
    const auto reading = m_sources.live.get();
    QList<Observation> out;
    const auto threshold = [&](const char* rule, const std::optional<ThresholdRule>& limit,
                               const std::optional<double>& value, const QString& subject,
                               const QString& what, QString (*format)(double)) {
        if (!limit || !value)
            return;
        if (!seen.contains(QLatin1String(rule)))
            seen.append(QString::fromLatin1(rule));
        const bool bad = *value >= limit->limit;
        out.append({QString::fromLatin1(rule), subject, bad, *value,
                    what + u' ' + format(*value) + (bad ? QString() : u" again"_s),
                    limit->duration});
    };
    if (reading->time.isValid())
        threshold("cpu", m_config.cpu, reading->cpuUsage, {}, u"cpu"_s, percent);
    threshold("ram", m_config.ram,
              reading->memory ? std::optional(reading->memory->percent()) : std::nullopt, {},
              u"ram"_s, percent);
    threshold("temperature", m_config.temperature, reading->cpuTemp, {}, u"cpu temperature"_s,
              degrees);
    threshold("gpu_temperature", m_config.gpuTemperature,
              reading->gpu ? reading->gpu->temp : std::nullopt, {}, u"gpu temperature"_s, degrees);
    for (const Disk& d : reading->disks)
        threshold("disk", m_config.disk,
                  d.space.total
                      ? std::optional(100.0 * double(d.space.used) / double(d.space.total))
                      : std::nullopt,
                  d.mountPoint, u"disk "_s + d.mountPoint, percent);
    return out;
}

// Said once when a source of the alerts stops answering and once when it answers again: its
// alerts meanwhile stay as they were.
void AlertWatch::report(const QString& source, const QString& problem) {
    if (!problem.isEmpty() && !m_failing.contains(source))
        qCWarning(lcBrain, "error: the alerts cannot ask %s (%s); its alerts wait",
                  qUtf8Printable(source), qUtf8Printable(problem));
    else if (problem.isEmpty() && m_failing.contains(source))
        qCInfo(lcBrain, "the alerts can ask %s again", qUtf8Printable(source));
    if (problem.isEmpty())
        m_failing.remove(source);
    else
        m_failing.insert(source);
}

QList<Observation> AlertWatch::serviceObservations(QStringList& seen) {
    if (!m_units)
        return {};
    const Outcome listed = m_units->list();
    report(u"systemd"_s, listed.status == 200 ? QString() : listed.note);
    if (listed.status != 200)
        return {};
    seen.append(u"service"_s);
    QList<Observation> out;
    for (const QJsonValue& entry : listed.body.value(u"services").toArray()) {
        const QJsonObject s = entry.toObject();
        const QString name = s.value(u"name").toString();
        const QString state = s.value(u"status").toString();
        const bool running = s.value(u"active").toBool();
        out.append(
            {u"service"_s, name, !running, state,
             running ? name + u" running again"_s : u"%1 not running (%2)"_s.arg(name, state),
             m_config.servicesFor});
    }
    return out;
}

QList<Observation> AlertWatch::containerObservations(QStringList& seen, qint64 now) {
    if (!m_config.allContainers && m_config.containers.isEmpty())
        return {};
    const DockerLimits limits;
    const UnixHttpReply listed =
        unixHttpRequest(m_sources.dockerSocket, "GET", "/containers/json?all=1",
                        QDeadlineTimer(limits.listTime), limits.answerBytes);
    const bool read = listed.error.isEmpty() && listed.status == 200 && !listed.truncated;
    report(u"Docker"_s, read                      ? QString()
                        : !listed.error.isEmpty() ? listed.error
                                                  : u"answer %1"_s.arg(listed.status));
    if (!read)
        return {};
    seen.append(u"container"_s);
    QHash<QString, QString> ids; // name → id
    for (const QJsonValue& value : QJsonDocument::fromJson(listed.body).array()) {
        const QJsonObject c = value.toObject();
        ids.insert(c.value(u"Names").toArray().at(0).toString().mid(1), c.value(u"Id").toString());
    }
    QList<Observation> out;
    const QStringList names = m_config.allContainers ? ids.keys() : m_config.containers;
    for (const QString& name : names) {
        QString state = u"absent"_s;
        qint64 restarts = 0;
        if (ids.contains(name)) {
            const UnixHttpReply inspected =
                unixHttpRequest(m_sources.dockerSocket, "GET",
                                "/containers/" + QUrl::toPercentEncoding(ids.value(name)) + "/json",
                                QDeadlineTimer(limits.listTime), limits.answerBytes);
            const QJsonObject c = QJsonDocument::fromJson(inspected.body).object();
            state = c.value(u"State").toObject().value(u"Status").toString(u"unknown"_s);
            // How often it restarted in the last ten minutes, from the Engine's own count.
            auto& counts = m_restarts[name];
            counts.emplace_back(now, qint64(c.value(u"RestartCount").toDouble()));
            while (counts.size() > 1 && counts.front().first < now - restartWindow)
                counts.pop_front();
            restarts = counts.back().second - counts.front().second;
        }
        const bool looping = restarts > restartsAllowed;
        const bool bad = state != u"running" || looping;
        const QString message =
            !bad ? u"container %1 running again"_s.arg(name)
            : looping
                ? u"container %1 restarting (%2 times in 10 minutes)"_s.arg(name).arg(restarts)
                : u"container %1 not running (%2)"_s.arg(name, state);
        out.append({u"container"_s, name, bad, state, message, m_config.servicesFor});
    }
    return out;
}

void AlertWatch::checkBoot(qint64 now) {
    m_bootChecked = true;
    const auto read = readKernelFile(m_sources.roots.proc + u"/sys/kernel/random/boot_id"_s, 4096);
    const QString boot = read ? QString::fromLatin1(read->trimmed()) : QString();
    if (boot.isEmpty())
        return;
    const std::optional<QString> known = m_store.fact(u"boot_id"_s);
    m_store.setFact(u"boot_id"_s, boot);
    if (!m_config.reboot || !known || *known == boot)
        return;
    const auto samples = m_sources.history.range(0, now);
    const QString last = samples && !samples->isEmpty()
                             ? QString::fromStdString(localTimestamp(samples->last().time))
                             : u"unknown"_s;
    const AlertChange reboot{
        u"reboot"_s, {},   true,
        now,         last, u"machine started again (last sample before: %1)"_s.arg(last)};
    m_store.addEvents({reboot}, quiet(QDateTime::fromSecsSinceEpoch(now)), m_channels, now * 1000);
}

void AlertWatch::releaseHeld(qint64 nowMs) {
    const QList<StoredEvent> held = m_store.heldEvents();
    if (held.isEmpty())
        return;
    // An alert still firing at the end is told on its own; everything else in one summary.
    QHash<QPair<QString, QString>, qint64> last;
    for (const StoredEvent& e : held)
        last.insert({e.change.rule, e.change.subject}, e.id);
    QList<qint64> ids;
    QList<json> notifications;
    json summarised = json::array();
    QStringList messages;
    for (const StoredEvent& e : held) {
        ids.append(e.id);
        const bool stillFiring = e.change.firing && e.change.rule != u"reboot" &&
                                 last.value({e.change.rule, e.change.subject}) == e.id;
        json event = eventJson(e);
        if (stillFiring) {
            event["kind"] = "event";
            notifications.push_back(event);
        } else {
            summarised.push_back(event);
            messages.append(e.change.message);
        }
    }
    if (!messages.isEmpty()) {
        const auto hhmm = [](int minutes) {
            return u"%1:%2"_s.arg(minutes / 60, 2, 10, QChar(u'0'))
                .arg(minutes % 60, 2, 10, QChar(u'0'));
        };
        // Events held under quiet hours the config no longer has are told all the same.
        const QString hours = m_config.quietHours ? hhmm(m_config.quietHours->start) + u'-' +
                                                        hhmm(m_config.quietHours->end)
                                                  : u"of an earlier config"_s;
        const QString text = u"During the quiet hours %1: %2"_s.arg(hours, messages.join(u"; "_s));
        notifications.insert(
            notifications.begin(),
            json{{"kind", "summary"}, {"message", text.toStdString()}, {"events", summarised}});
    }
    if (m_store.release(ids, notifications, m_channels, nowMs))
        m_outbox.wake();
}

void AlertWatch::look() {
    const QDateTime at = m_timing.now();
    const qint64 now = at.toSecsSinceEpoch();
    const qint64 nowMs = at.toMSecsSinceEpoch();
    if (!m_store.isOpen()) {
        const auto error = m_store.open();
        if (error && !m_storeFailing)
            qCWarning(lcBrain,
                      "error: the alerts' store cannot be opened (%s); alerts wait until "
                      "it can",
                      qUtf8Printable(*error));
        m_storeFailing = error.has_value();
        if (error)
            return;
    }
    if (!m_restored) {
        const auto active = m_store.active();
        if (!active)
            return;
        m_evaluator.restore(*active);
        m_restored = true;
    }
    if (!m_bootChecked)
        checkBoot(now);
    QStringList seen;
    QList<Observation> observations = readingObservations(seen);
    observations += serviceObservations(seen);
    observations += containerObservations(seen, now);
    const QList<AlertChange> changes = m_evaluator.observe(observations, seen, now);
    const bool holding = quiet(at);
    if (!changes.isEmpty()) {
        if (!m_store.addEvents(changes, holding, m_channels, nowMs)) {
            // What the store holds stays the truth: the alerts start again from it, and
            // a change that still holds is found again.
            qCWarning(lcBrain, "error: %lld alert event(s) could not be stored",
                      qlonglong(changes.size()));
            m_evaluator = AlertEvaluator();
            m_restored = false;
        } else if (!holding) {
            m_outbox.wake();
        }
    }
    if (!holding)
        releaseHeld(nowMs);
}

} // namespace kavrel::brain

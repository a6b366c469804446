#include "brain_sim.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

namespace kavrel::sim {

namespace {

using namespace Qt::StringLiterals;

// As many events as GET /alerts gives; the simulator keeps a few more for long runs.
constexpr qsizetype eventsAnswered = 100;
constexpr qsizetype eventsKept = 1000;

struct Event {
    qint64 id;
    QString rule;
    bool firing;
    QDateTime time;
    QJsonValue value;
    QString message;
};

struct Active {
    QString rule;
    QDateTime since;
    QJsonValue value;
    QString message;
};

// What the machine's rules have seen, and the channels a test message would go through.
struct Alerts {
    QList<Event> events; // oldest first, ids increasing
    QList<Active> active;
    bool channelConfigured = true;

    void fire(const QString& rule, const QDateTime& at, const QJsonValue& value,
              const QString& message) {
        append({0, rule, true, at, value, message});
        active.removeIf([&](const Active& a) { return a.rule == rule; });
        active.append({rule, at, value, message});
    }
    // False when the rule has no alert firing: nothing resolves that never fired.
    bool resolve(const QString& rule, const QDateTime& at, const QJsonValue& value,
                 const QString& message) {
        if (active.removeIf([&](const Active& a) { return a.rule == rule; }) == 0)
            return false;
        append({0, rule, false, at, value, message});
        return true;
    }
    // A firing that resolved before the simulator started.
    void episode(const QString& rule, qint64 firedSecsAgo, qint64 resolvedSecsAgo,
                 const QJsonValue& peak, const QString& fired, const QJsonValue& after,
                 const QString& resolved) {
        const QDateTime now = QDateTime::currentDateTime();
        fire(rule, now.addSecs(-firedSecsAgo), peak, fired);
        resolve(rule, now.addSecs(-resolvedSecsAgo), after, resolved);
    }

    QJsonObject answer() const {
        QJsonArray newest;
        for (qsizetype i = events.size() - 1; i >= 0 && newest.size() < eventsAnswered; --i) {
            const Event& e = events.at(i);
            newest.append(QJsonObject{{"id", e.id},
                                      {"rule", e.rule},
                                      {"state", e.firing ? "firing" : "resolved"},
                                      {"time", localIso(e.time)},
                                      {"value", e.value},
                                      {"message", e.message}});
        }
        QJsonArray firing;
        for (const Active& a : active)
            firing.append(QJsonObject{{"rule", a.rule},
                                      {"since", localIso(a.since)},
                                      {"value", a.value},
                                      {"message", a.message}});
        return {{"active", firing}, {"events", newest}};
    }

private:
    void append(Event event) {
        event.id = events.isEmpty() ? 1 : events.last().id + 1;
        events.append(std::move(event));
        if (events.size() > eventsKept)
            events.remove(0, events.size() - eventsKept);
    }
};

// The last days of a Brain PC: the reboot its containers started with, a disk that filled
// and was cleaned up, a container in a restart loop, a busy stretch, a service that died and
// came back, and a backup that is failing now.
void fillPastDays(Alerts& alerts) {
    constexpr qint64 hour = 3600;
    constexpr qint64 day = 24 * hour;
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime booted = now.addSecs(-(3 * day + 4200));
    alerts.fire(u"reboot"_s, booted, QJsonValue(),
                u"Brain PC started again (last sample %1)"_s.arg(
                    booted.addSecs(-270).toString(u"yyyy-MM-dd HH:mm"_s)));
    alerts.active.clear(); // a start is news once, not a state that lasts
    alerts.episode(u"disk:/srv/data"_s, 2 * day + 14 * hour, 2 * day + 11 * hour, 93,
                   u"disk /srv/data 93%"_s, 68, u"disk /srv/data back to 68%"_s);
    alerts.episode(u"container:nginx-proxy"_s, 26 * hour + 900, 26 * hour, 4,
                   u"nginx-proxy restarting (4 times in 10 minutes)"_s, 0,
                   u"nginx-proxy running again"_s);
    alerts.episode(u"cpu"_s, 9 * hour, 9 * hour - 1100, 97.4, u"CPU 97% for 5 minutes"_s, 31.2,
                   u"CPU back to 31%"_s);
    alerts.episode(u"service:nginx"_s, 7 * hour, 7 * hour - 300, u"failed"_s,
                   u"nginx not running (failed)"_s, u"active"_s, u"nginx running again"_s);
    alerts.fire(u"service:restic-backup"_s, now.addSecs(-5 * hour), u"failed"_s,
                u"restic-backup not running (failed)"_s);
}

Reply json(const QJsonObject& object, int status = 200) {
    return Reply::json(QJsonDocument(object).toJson(QJsonDocument::Compact), status);
}

} // namespace

void addAlertsRoutes(BrainSim& sim) {
    auto alerts = std::make_shared<Alerts>();
    fillPastDays(*alerts);
    sim.addFeature(u"alerts"_s);

    sim.route("GET", QStringLiteral("alerts"),
              [alerts](const Request&, const QStringList&) { return json(alerts->answer()); });
    sim.route("POST", QStringLiteral("alerts/test"), [alerts](const Request&, const QStringList&) {
        if (!alerts->channelConfigured)
            return json({{"detail", "no notification channel is configured (notify_ntfy, "
                                    "notify_gotify or notify_webhook)"}},
                        403);
        return json({{"status", "success"}, {"message", "Test notification queued for ntfy"}});
    });

    // The control port makes the machine's rules fire and resolve, and takes its channel away:
    // {"rule", "message", "value"}, each with a default.
    fixture::FixtureServer& control = sim.controlServer();
    control.on("POST", "/alerts/fire", [alerts](const Request& request) {
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        alerts->fire(body.value(u"rule").toString(u"disk:/srv/backup"_s),
                     QDateTime::currentDateTime(),
                     body.contains(u"value") ? body.value(u"value") : QJsonValue(96),
                     body.value(u"message").toString(u"disk /srv/backup 96%"_s));
        return json({{"id", alerts->events.last().id}});
    });
    control.on("POST", "/alerts/resolve", [alerts](const Request& request) {
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        const QString rule = body.value(u"rule").toString(u"disk:/srv/backup"_s);
        const QJsonValue value = body.contains(u"value") ? body.value(u"value") : QJsonValue();
        if (!alerts->resolve(rule, QDateTime::currentDateTime(), value,
                             body.value(u"message").toString(rule + u" resolved"_s)))
            return json({{"error", "that rule has no alert firing"}}, 404);
        return json({{"id", alerts->events.last().id}});
    });
    control.on("POST", "/alerts/channel", [alerts](const Request& request) {
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        alerts->channelConfigured = body.value(u"configured").toBool(true);
        return json({{"configured", alerts->channelConfigured}});
    });
}

} // namespace kavrel::sim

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

// An alert firing now; `subject` tells a rule's alerts apart (a mount, a unit, a container).
struct Active {
    QString rule;
    QString subject;
    QDateTime since;
    QJsonValue value;
    QString message;
};

// What the machine's rules have seen, and the channels a test message would go through.
struct Alerts {
    QList<Event> events;  // oldest first, ids increasing
    QList<Active> active; // oldest first
    bool channelConfigured = true;
    qint64 lastOutboxId = 0;

    void fire(const QString& rule, const QString& subject, const QDateTime& at,
              const QJsonValue& value, const QString& message) {
        append({0, rule, true, at, value, message});
        active.removeIf([&](const Active& a) { return a.rule == rule && a.subject == subject; });
        // A start is news once, not a state that lasts: nothing resolves it.
        if (rule != u"reboot")
            active.append({rule, subject, at, value, message});
    }
    // False when the alert is not firing: nothing resolves that never fired.
    bool resolve(const QString& rule, const QString& subject, const QDateTime& at,
                 const QJsonValue& value, const QString& message) {
        if (active.removeIf(
                [&](const Active& a) { return a.rule == rule && a.subject == subject; }) == 0)
            return false;
        append({0, rule, false, at, value, message});
        return true;
    }
    // An alert that fired and resolved before the simulator started.
    void episode(const QString& rule, const QString& subject, qint64 firedSecsAgo,
                 qint64 resolvedSecsAgo, const QJsonValue& peak, const QString& fired,
                 const QJsonValue& after, const QString& resolved) {
        const QDateTime now = QDateTime::currentDateTime();
        fire(rule, subject, now.addSecs(-firedSecsAgo), peak, fired);
        resolve(rule, subject, now.addSecs(-resolvedSecsAgo), after, resolved);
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
    const QString lastSample = localIso(booted.addSecs(-270));
    alerts.fire(u"reboot"_s, {}, booted, lastSample,
                u"machine started again (last sample before: %1)"_s.arg(lastSample));
    alerts.episode(u"disk"_s, u"/srv/data"_s, 2 * day + 14 * hour, 2 * day + 11 * hour, 93.2,
                   u"disk /srv/data 93%"_s, 67.8, u"disk /srv/data 68% again"_s);
    alerts.episode(u"container"_s, u"nginx-proxy"_s, 26 * hour + 900, 26 * hour, u"restarting"_s,
                   u"container nginx-proxy restarting (4 times in 10 minutes)"_s, u"running"_s,
                   u"container nginx-proxy running again"_s);
    alerts.episode(u"cpu"_s, {}, 9 * hour, 9 * hour - 1100, 97.4, u"cpu 97%"_s, 31.2,
                   u"cpu 31% again"_s);
    alerts.episode(u"service"_s, u"nginx"_s, 7 * hour, 7 * hour - 300, u"failed"_s,
                   u"nginx not running (failed)"_s, u"active"_s, u"nginx running again"_s);
    alerts.fire(u"service"_s, u"restic-backup"_s, now.addSecs(-5 * hour), u"failed"_s,
                u"restic-backup not running (failed)"_s);
}

Reply json(const QJsonObject& object, int status = 200) {
    return Reply::json(QJsonDocument(object).toJson(QJsonDocument::Compact), status);
}

} // namespace

void addAlertsRoutes(BrainSim& sim) {
    auto alerts = std::make_shared<Alerts>();
    fillPastDays(*alerts);
    sim.addFeature(brain_api::feature::alerts);

    sim.route(brain_api::endpoint::alerts,
              [alerts](const Request&, const QStringList&) { return json(alerts->answer()); });
    sim.route(brain_api::endpoint::alertsTest, [alerts](const Request&, const QStringList&) {
        if (!alerts->channelConfigured)
            return json({{"detail", "no notification channel in the config: set notify_ntfy, "
                                    "notify_gotify or notify_webhook"}},
                        403);
        return json({{"status", "queued"},
                     {"id", ++alerts->lastOutboxId},
                     {"channels", QJsonArray{"ntfy"}}});
    });

    // The control port makes the machine's rules fire and resolve, and takes its channel away:
    // {"rule", "subject", "message", "value"}, each with a default (a disk filling up).
    fixture::FixtureServer& control = sim.controlServer();
    struct Asked {
        QString rule, subject;
        QJsonValue value;
        QString message;
    };
    const auto asked = [](const Request& request, double value, const char* message) {
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        return Asked{body.value(u"rule").toString(u"disk"_s),
                     body.value(u"subject").toString(u"/srv/backup"_s),
                     body.contains(u"value") ? body.value(u"value") : QJsonValue(value),
                     body.value(u"message").toString(QString::fromLatin1(message))};
    };
    control.on("POST", "/alerts/fire", [alerts, asked](const Request& request) {
        const Asked alert = asked(request, 96, "disk /srv/backup 96%");
        alerts->fire(alert.rule, alert.subject, QDateTime::currentDateTime(), alert.value,
                     alert.message);
        return json({{"id", alerts->events.last().id}});
    });
    control.on("POST", "/alerts/resolve", [alerts, asked](const Request& request) {
        const Asked alert = asked(request, 71, "disk /srv/backup 71% again");
        if (!alerts->resolve(alert.rule, alert.subject, QDateTime::currentDateTime(), alert.value,
                             alert.message))
            return json({{"error", "no such alert is firing"}}, 404);
        return json({{"id", alerts->events.last().id}});
    });
    control.on("POST", "/alerts/channel", [alerts](const Request& request) {
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        alerts->channelConfigured = body.value(u"configured").toBool(true);
        return json({{"configured", alerts->channelConfigured}});
    });
}

} // namespace kavrel::sim

#include "brain_sim.h"
#include "journal.h"
#include "query_rules.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <memory>

namespace kavrel::sim {

namespace {

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

// systemctl waits for the unit to settle before it answers.
constexpr auto serviceSwitchTime = 600ms;

// The routes here change only active. Since enabled is kept apart from it, a stopped service can
// still be listed as enabled.
struct Service {
    QString name;
    bool active;
    bool enabled;
    QString description; // the unit's own Description=
};

Reply json(const QJsonObject& object, int status = 200) {
    return Reply::json(QJsonDocument(object).toJson(QJsonDocument::Compact), status);
}

// status and sub_state come from the same flag, so they cannot disagree: ssh starts out as active
// and running, netdata as inactive and dead.
QJsonObject describe(const Service& s) {
    return {{"name", s.name},
            {"active", s.active},
            {"enabled", s.enabled},
            {"status", s.active ? "active" : "inactive"},
            {"sub_state", s.active ? "running" : "dead"},
            {"description", s.description}};
}

} // namespace

void addServicesRoutes(BrainSim& sim) {
    auto services = std::make_shared<QList<Service>>(QList<Service>{
        {"kavrel-brain-api", true, true, "Kavrel Brain API"},
        {"postgresql", true, true, "PostgreSQL RDBMS"},
        {"nginx", true, true, "A high performance web server and a reverse proxy server"},
        {"docker", true, true, "Docker Application Container Engine"},
        // Netdata runs as a container here; its host unit stays off.
        {"netdata", false, false, "Real time performance monitoring"},
        {"ssh", true, true, "OpenBSD Secure Shell server"},
        {"ollama", true, true, "Ollama Service"},
    });
    const auto find = [services](const QString& name) -> Service* {
        for (Service& s : *services)
            if (s.name == name)
                return &s;
        return nullptr;
    };

    QStringList names;
    for (const Service& s : *services)
        names.append(s.name);
    auto journal =
        std::make_shared<Journal>(sim.options().journalSeed, names, [find](const QString& name) {
            const Service* s = find(name);
            return s && s->active;
        });

    // The journal as kavrel-brain serves it, its query read by kavrel-brain's own rule: the
    // last lines, or those after a cursor; the same statuses and details for what it refuses.
    sim.route(brain_api::endpoint::serviceLogs, [journal](const Request& request,
                                                          const QStringList& args) {
        const QString name = args.at(0);
        if (!journal->knows(name))
            return json({{"detail", u"service %1 is not open in the config"_s.arg(name)}}, 403);
        const auto ask = brain::journalAsk(queryOf(request));
        if (const auto* detail = std::get_if<const char*>(&ask))
            return json({{"detail", QLatin1String(*detail)}}, 400);
        const brain::JournalAsk& asked = std::get<brain::JournalAsk>(ask);
        const QString cursor = QString::fromUtf8(asked.after.value_or(QByteArray()));
        const auto lines = asked.after ? journal->after(name, cursor, brain::journalMostLines)
                                       : std::optional(journal->last(name, asked.lines));
        if (!lines)
            return json({{"detail", "cursor not valid: ask for the last lines again"}}, 400);
        QJsonArray logs;
        for (const Journal::Entry& line : *lines)
            logs.append(QJsonObject{{"time", Journal::timeText(line.time)},
                                    {"priority", line.priority},
                                    {"message", line.message}});
        return json({{"logs", logs}, {"cursor", journal->cursorAfter(name, *lines, cursor)}});
    });

    sim.route(brain_api::endpoint::services, [services](const Request&, const QStringList&) {
        QJsonArray list;
        for (const Service& s : *services)
            list.append(describe(s));
        return json({{"services", list}});
    });

    // What each action leaves: restart ends with the unit running, like start.
    struct Action {
        const brain_api::Endpoint& endpoint;
        QString verb;
        bool activeAfter;
    };
    const Action actions[] = {{brain_api::endpoint::serviceStart, u"start"_s, true},
                              {brain_api::endpoint::serviceStop, u"stop"_s, false},
                              {brain_api::endpoint::serviceRestart, u"restart"_s, true}};
    for (const Action& entry : actions) {
        const QString action = entry.verb;
        const bool activeAfter = entry.activeAfter;
        sim.route(entry.endpoint, [&sim, find, journal, action,
                                   activeAfter](const Request&, const QStringList& args) {
            const QString name = args.at(0);
            // As kavrel-brain: a name it does not list is one its owner did not open.
            const Service* service = find(name);
            if (!service)
                return json(
                    {{"detail", u"service %1 is not open to control in the config"_s.arg(name)}},
                    403);
            const QString unit = name + u".service - "_s + service->description;
            if (action != u"start")
                journal->write(name, 6, u"Stopping "_s + unit + u"..."_s);
            QTimer::singleShot(serviceSwitchTime, &sim,
                               [find, journal, name, unit, action, activeAfter] {
                                   if (action != u"start")
                                       journal->write(name, 6, u"Stopped "_s + unit + u"."_s);
                                   if (Service* s = find(name))
                                       s->active = activeAfter;
                                   if (activeAfter)
                                       journal->write(name, 6, u"Started "_s + unit + u"."_s);
                               });
            Reply reply = json({{"status", "success"}, {"service", name}, {"action", action}});
            reply.delay = serviceSwitchTime;
            return reply;
        });
    }
}

} // namespace kavrel::sim

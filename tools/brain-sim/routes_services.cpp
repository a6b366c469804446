#include "brain_sim.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <memory>

namespace kavrel::sim {

namespace {

using namespace std::chrono_literals;

// systemctl waits for the unit to settle before it answers.
constexpr auto serviceSwitchTime = 600ms;

struct Service {
    QString name;
    bool active;
    bool enabled;
    QString description; // the unit's own Description=
};

Reply json(const QJsonObject& object, int status = 200) {
    return Reply::json(QJsonDocument(object).toJson(QJsonDocument::Compact), status);
}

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
    });
    const auto find = [services](const QString& name) -> Service* {
        for (Service& s : *services)
            if (s.name == name)
                return &s;
        return nullptr;
    };

    sim.route("GET", QStringLiteral("services/list"),
              [services](const Request&, const QStringList&) {
                  QJsonArray list;
                  for (const Service& s : *services)
                      list.append(describe(s));
                  return json({{"services", list}});
              });

    // What each action leaves: restart ends with the unit running, like start.
    const QList<std::pair<QString, bool>> actions{
        {"start", true}, {"stop", false}, {"restart", true}};
    for (const auto& entry : actions) {
        const QString action = entry.first;
        const bool activeAfter = entry.second;
        sim.route(
            "POST", QStringLiteral("services/{}/") + action,
            [&sim, find, action, activeAfter](const Request&, const QStringList& args) {
                const QString name = args.at(0);
                if (!find(name))
                    return json({{"detail", QStringLiteral("Service %1 not found").arg(name)}},
                                404);
                QTimer::singleShot(serviceSwitchTime, &sim, [find, name, activeAfter] {
                    if (Service* s = find(name))
                        s->active = activeAfter;
                });
                Reply reply = json({{"status", "success"}, {"service", name}, {"action", action}});
                reply.delay = serviceSwitchTime;
                return reply;
            });
    }
}

} // namespace kavrel::sim

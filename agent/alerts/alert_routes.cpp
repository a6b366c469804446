#include "alerts/alert_routes.h"

#include "live_metrics.h"

#include <QHostInfo>

namespace kavrel::brain {

using namespace Qt::StringLiterals;
using json = nlohmann::json;

namespace {

AgentResponse jsonAnswer(const json& body, int status = 200) {
    return {status, QByteArray::fromStdString(body.dump())};
}

AgentResponse unavailable() {
    return jsonAnswer({{"detail", "the alerts' store cannot be used just now; the service's log "
                                  "says why, and it keeps trying"}},
                      503);
}

} // namespace

AlertRoutes::AlertRoutes(const AlertConfig& config, AlertStore& store, Outbox& outbox,
                         std::function<QDateTime()> now)
    : m_config(config), m_store(store), m_outbox(outbox), m_now(std::move(now)),
      m_channels(channelNames(m_config)) {
    serve(brain_api::endpoint::alerts,
          [this](const AgentRequest&, const QStringList&) { return list(); });
    serve(brain_api::endpoint::alertsTest, [this](const AgentRequest&, const QStringList&) {
        AgentResponse answer = test();
        if (answer.status != 200)
            answer.note = QString::fromStdString(
                json::parse(answer.body.toStdString(), nullptr, false).value("detail", ""));
        return answer;
    });
}

AgentResponse AlertRoutes::list() const {
    const auto active = m_store.active();
    const auto events = m_store.events(eventsShown);
    if (!active || !events)
        return unavailable();
    json answer = {{"active", json::array()}, {"events", json::array()}};
    for (const ActiveAlert& a : *active)
        answer["active"].push_back({{"rule", a.rule.toStdString()},
                                    {"since", localTimestamp(a.since)},
                                    {"value", valueJson(a.value)},
                                    {"message", a.message.toStdString()}});
    for (const StoredEvent& e : *events)
        answer["events"].push_back(eventJson(e));
    return jsonAnswer(answer);
}

AgentResponse AlertRoutes::test() {
    if (m_channels.isEmpty())
        return jsonAnswer({{"detail", "no notification channel in the config: set notify_ntfy, "
                                      "notify_gotify or notify_webhook"}},
                          403);
    const QString text =
        u"Test notification from kavrel-brain on %1: notifications reach you."_s.arg(
            QHostInfo::localHostName());
    const auto id = m_store.enqueue({{"kind", "test"}, {"message", text.toStdString()}}, m_channels,
                                    m_now().toMSecsSinceEpoch());
    if (!id)
        return unavailable();
    m_outbox.wake();
    json channels = json::array();
    for (const QString& channel : m_channels)
        channels.push_back(channel.toStdString());
    return jsonAnswer({{"status", "queued"}, {"id", *id}, {"channels", channels}});
}

} // namespace kavrel::brain

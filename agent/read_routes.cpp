#include "read_routes.h"

#include "collectors/collector.h"
#include "exposition.h"
#include "query_rules.h"

#include <nlohmann/json.hpp>

namespace kavrel::brain {

using json = nlohmann::json;

namespace {

AgentResponse jsonResponse(const json& body, int status = 200) {
    return {status, QByteArray::fromStdString(body.dump())};
}

AgentResponse badRequest(const char* detail) {
    return jsonResponse({{"detail", detail}}, 400);
}

// The store cannot be read just now (damaged and being replaced, a disk that failed): the
// answers made from it say so rather than show a history with holes.
AgentResponse historyUnavailable() {
    return jsonResponse({{"detail", "the history cannot be read just now; the service's log "
                                    "says why, and it keeps trying"}},
                        503);
}

} // namespace

ReadRoutes::ReadRoutes(const LatestReading& live, const HistoryStore& history,
                       const Insights& insights, double cpuThreshold, Now now, HealthFacts health,
                       std::function<QByteArray()> moreMetrics)
    : m_live(live), m_history(history), m_insights(insights), m_threshold(cpuThreshold),
      m_now(std::move(now)), m_health(std::move(health)), m_moreMetrics(std::move(moreMetrics)) {
    namespace endpoint = brain_api::endpoint;
    serve(endpoint::health, [this](const AgentRequest&, const QStringList&) {
        return jsonResponse(brain_api::writeHealth(
            {m_health.features, m_health.tokenRequired, QStringLiteral(KAVREL_BRAIN_VERSION)}));
    });
    serve(endpoint::currentMetrics, [this](const AgentRequest&, const QStringList&) {
        return jsonResponse(currentMetricsJson(*m_live.get()));
    });
    serve(endpoint::history, [this](const AgentRequest& request, const QStringList&) {
        return this->history(request.query);
    });
    serve(endpoint::cpuEvents, [this](const AgentRequest& request, const QStringList&) {
        return events(request.query);
    });
    serve(endpoint::weeklySummary, [this](const AgentRequest&, const QStringList&) {
        const auto week = m_insights.week(m_now().toSecsSinceEpoch());
        return week ? jsonResponse(brain_api::writeWeeklySummary(week->summary))
                    : historyUnavailable();
    });
    serve(endpoint::prometheus, [this](const AgentRequest&, const QStringList&) {
        return AgentResponse{200,
                             prometheusText(*m_live.get(),
                                            m_insights.week(m_now().toSecsSinceEpoch()).get(),
                                            m_threshold) +
                                 (m_moreMetrics ? m_moreMetrics() : QByteArray()),
                             "text/plain; version=0.0.4; charset=utf-8"};
    });
}

AgentResponse ReadRoutes::history(const QUrlQuery& query) const {
    const auto range = historyRange(query);
    if (const auto* detail = std::get_if<const char*>(&range))
        return badRequest(*detail);
    const auto [from, to] = std::get<std::pair<qint64, qint64>>(range);
    const auto samples = m_history.range(from, to);
    if (!samples)
        return historyUnavailable();
    const QList<HistoryColumn> columns = collectorHistoryColumns();
    return AgentResponse{200, brain_api::writeHistory(samples->size(), [&](qsizetype i) {
                             const Sample& s = samples->at(i);
                             brain_api::HistoryPoint point{s.time,    s.cpu,      s.cpuTemp, s.ram,
                                                           s.gpuTemp, s.gpuUsage, {}};
                             for (const HistoryColumn& column : columns)
                                 point.further.append({column.name, s.*column.field});
                             return point;
                         })};
}

AgentResponse ReadRoutes::events(const QUrlQuery& query) const {
    const auto limit = eventLimit(query);
    if (const auto* detail = std::get_if<const char*>(&limit))
        return badRequest(*detail);
    const auto week = m_insights.week(m_now().toSecsSinceEpoch());
    if (!week)
        return historyUnavailable();
    json events = json::array();
    for (qsizetype i = 0; i < std::min<qsizetype>(std::get<int>(limit), week->events.size()); ++i)
        events.push_back(brain_api::writeHighLoadEvent(week->events.at(i)));
    return jsonResponse(events);
}

} // namespace kavrel::brain

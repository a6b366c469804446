#include "agent_http.h"

namespace kavrel::brain {

using namespace Qt::StringLiterals;
using brain_api::Audit;

Q_LOGGING_CATEGORY(controlLog, "kavrel.brain.control", QtInfoMsg)

namespace {

void audit(const brain_api::Endpoint& endpoint, const AgentRequest& request,
           const QStringList& names, const AgentResponse& answer) {
    if (endpoint.audit == Audit::None ||
        (endpoint.audit == Audit::UnlessFollowing && answer.status == 200 &&
         request.query.hasQueryItem(u"after"_s)))
        return;
    qCInfo(controlLog).noquote() << u"client=%1 action=%2 target=%3 result=%4%5"_s.arg(
        request.client.toString(), QLatin1StringView(endpoint.action),
        endpoint.target ? QString::fromLatin1(endpoint.target) : printable(names.value(0)),
        QString::number(answer.status),
        answer.note.isEmpty() ? QString() : u" ("_s + printable(answer.note) + u')');
}

// A path served, asked with another method.
AgentResponse methodNotAllowed() {
    return {405,
            QByteArray(R"({"detail":")") + methodNotAllowedDetail + R"("})",
            "application/json",
            {},
            QString::fromLatin1(methodNotAllowedDetail)};
}

} // namespace

std::optional<AgentResponse> AgentRoutes::handle(const AgentRequest& request) {
    const auto found = m_table.find(request.method, brain_api::pathSegments(request.path));
    if (!found)
        return std::nullopt;
    const AgentResponse answer =
        found->handler ? (*found->handler)(request, found->names) : methodNotAllowed();
    audit(*found->endpoint, request, found->names, answer);
    return answer;
}

} // namespace kavrel::brain

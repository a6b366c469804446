#pragma once

#include "agent_http.h"

#include <optional>

namespace kavrel::brain {

// What a request must show, beyond coming from an allowed network, before any route sees it.
struct RequestRules {
    QByteArray token;  // what "Authorization: Bearer" must carry; empty: no token is asked
    QStringList names; // host names a Host header may give besides IP literals and localhost,
                       // in lower case
};

// Why a request is turned away.
struct Refusal {
    int status;
    const char* detail; // the answer's words
    QString reason;     // for the log: never what the client sent as its token
    QList<std::pair<QByteArray, QByteArray>> headers;
};

// A request line's method and target (as sent) as the rules and the routes see them: the path
// decoded except for "%2F" (and a few delimiters), so that an encoded "/" inside one segment
// does not become a segment boundary, and the query. The caller adds the headers.
AgentRequest agentRequest(const QByteArray& method, const QByteArray& target,
                          const QHostAddress& client);

// The first rule `request` breaks, checked in an order that keeps the answers from telling
// a stranger more than it needs (the allow list was checked when it connected): Host (a name that
// is not this machine's is a rebinding page's), the marks every browser puts on a page's requests
// (Origin, Sec-Fetch-Site), a body only as JSON (a form cannot send it), then the token, which
// every request but GET /health needs.
std::optional<Refusal> refusalOf(const RequestRules& rules, const AgentRequest& request);

// Whether a request's head, as it arrived and before any parser, shows the token in its one
// Authorization line (always, when no token is asked): the server keeps places for such
// requests that no stranger can take. refusalOf() still judges the request.
bool headShowsToken(const RequestRules& rules, QByteArrayView head);

} // namespace kavrel::brain

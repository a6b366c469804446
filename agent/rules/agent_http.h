#pragma once

#include "brain_api/route_table.h"

#include <QByteArray>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QMultiMap>
#include <QString>
#include <QStringList>
#include <QUrlQuery>

#include <functional>
#include <optional>

namespace kavrel::brain {

// One request as the service's routes see it, whatever HTTP library carries it.
struct AgentRequest {
    QByteArray method; // "GET", "POST", ...
    QString path;      // without the query; decoded except "%2F", "%25" and a few delimiters, which
                       // a route that reads names from segments decodes itself, after the split
    QUrlQuery query;
    QHostAddress client; // the peer's address, for the allow list and the log
    QMultiMap<QByteArray, QByteArray> headers{}; // by lower-case name, for the request's checks
};

struct AgentResponse {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    QList<std::pair<QByteArray, QByteArray>> headers{}; // besides Content-Type and Content-Length
    QString note{}; // why it failed or was refused, for the journal's line of an audited request
};

// Every audited request (see brain_api::Audit) and what became of it, one line each, for the
// journal.
Q_DECLARE_LOGGING_CATEGORY(controlLog)

// What the owner opened for control in the config file; everything is closed by default.
struct ControlConfig {
    QStringList services;       // systemd units that may be listed and controlled
    QStringList containers;     // container names that may be controlled
    bool allContainers = false; // "containers = *"
    bool power = false;         // "power = on" allows reboot and shutdown
    QString dockerSocket = QStringLiteral("/var/run/docker.sock");
};

// Request input as it may appear in a log line: no line breaks or control characters, bounded.
inline QString printable(const QString& text) {
    QString out = text.left(200);
    for (QChar& c : out)
        if (!c.isPrint())
            c = u'?';
    return text.size() > out.size() ? out + u'…' : out;
}

// The detail of a 405: a path served, asked with another method. Every route group (and the
// simulator) says it in the same words.
inline constexpr char methodNotAllowedDetail[] = "method not allowed";

// A route's handler, given the names in its path's "{}" places, decoded.
using AgentHandler = std::function<AgentResponse(const AgentRequest&, const QStringList& names)>;

// A group of routes. `handle` answers the paths the group owns and gives nothing for the
// others. It is called on a server worker thread, may block, must bound every wait it
// makes, and must be safe to call from several threads at once.
class AgentRoutes {
public:
    virtual ~AgentRoutes() = default;
    // The handler of the endpoint served (405 for one of its paths asked with another method),
    // and the journal's line when the endpoint is audited.
    virtual std::optional<AgentResponse> handle(const AgentRequest& request);

protected:
    // Called from the group's constructor, before any request.
    void serve(const brain_api::Endpoint& endpoint, AgentHandler handler) {
        m_table.add(endpoint, std::move(handler));
    }

private:
    brain_api::RouteTable<AgentHandler> m_table;
};

} // namespace kavrel::brain

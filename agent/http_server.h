#pragma once

#include "agent_http.h"
#include "config.h"
#include "request_guard.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>

#include <chrono>
#include <memory>
#include <variant>

namespace kavrel::brain {

// What one client may cost the service.
struct ServerLimits {
    int workers = 4; // requests answered at once (the dashboard keeps up to 6 in flight briefly)
    int maxConnections = 32; // reading, waiting or answered together; more get 503 at once
    int maxPerSource = 8;    // the same from one address, so that one cannot take them all
    qsizetype maxRequestBytes = 16 * 1024;        // a request's head (no route reads a body)
    std::chrono::milliseconds readTimeout{3000};  // for the head to arrive, from accept
    std::chrono::milliseconds writeTimeout{5000}; // for the whole answer to leave
    // Refusals are logged one line per source at most this often, with their count: a
    // flood of them must not make the journal drop the control routes' audit lines.
    std::chrono::milliseconds refusalLogInterval{60000};
};

// The HTTP side of the service: a connection admitted at accept (the allow list, the
// caps), its head read whole, then one request parsed by cpp-httplib, checked against the
// request's rules and handed to each route group in turn; 404 when no group owns the path.
// Answers on its own worker threads.
class AgentServer {
public:
    AgentServer(ServerLimits limits, QList<Subnet> allow, QList<AgentRoutes*> routes,
                RequestRules rules = {});
    ~AgentServer();
    AgentServer(const AgentServer&) = delete;
    AgentServer& operator=(const AgentServer&) = delete;

    // Binds and starts serving; the port bound (useful with port 0), or why not.
    std::variant<quint16, QString> start(const QHostAddress& address, quint16 port);
    void stop();
    // The token every request but GET /health must show from now on (a rotated one).
    void setToken(const QByteArray& token);

    // One connection's bytes as if they came from `client`, and all that is answered
    // (nothing for a client outside the allow list): the path every request takes,
    // without a socket.
    QByteArray answer(const QByteArray& input, const QHostAddress& client);

    class Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace kavrel::brain

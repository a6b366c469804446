#pragma once

#include "agent_http.h"
#include "config.h"
#include "request_guard.h"
#include "server_tls.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>

#include <chrono>
#include <functional>
#include <memory>
#include <variant>

namespace kavrel::brain {

// What one client may cost the service.
struct ServerLimits {
    int workers = 4; // requests answered at once (the dashboard keeps up to 6 in flight briefly)
    // Connections whose head is being read. A new one always gets its place: past either cap
    // the oldest connection of the address holding the most is closed with 503, so a flood
    // from some addresses evicts its own and an address holding few keeps its places.
    int maxConnections = 32;
    int maxPerSource = 8; // of those from one address
    // Whole heads waiting for a worker or being answered: as many again without the token
    // (past the caps: 503), and as many again with it, which no stranger can take.
    qsizetype maxRequestBytes = 16 * 1024;       // a request's head (no route reads a body)
    std::chrono::milliseconds readTimeout{3000}; // for the head to arrive, from accept
    // What a connection has for its head to arrive before it may be evicted for a newer one;
    // meanwhile the heads being read may pass their caps, up to twice maxConnections.
    std::chrono::milliseconds settleTime{50};
    std::chrono::milliseconds writeTimeout{5000}; // for the whole answer to leave
    // Refusals are logged one line at most this often for all sources together, the later
    // ones counted: a flood of them, from however many addresses, must not make the journal
    // drop the control routes' audit lines.
    std::chrono::milliseconds refusalLogInterval{1000};
};

// The HTTP side of the service: a connection admitted at accept (the allow list, the
// caps), its head read whole, then one request parsed by cpp-httplib, checked against the
// request's rules and handed to each route group in turn; 404 when no group owns the path.
// Answers on its own worker threads.
class AgentServer {
public:
    // `acceptFailed` is called, on the accepting thread, when the accept loop ends by an error
    // (logged) while the server is meant to serve: nothing is accepted any more.
    AgentServer(ServerLimits limits, QList<Subnet> allow, QList<AgentRoutes*> routes,
                RequestRules rules = {}, std::function<void()> acceptFailed = {});
    ~AgentServer();
    AgentServer(const AgentServer&) = delete;
    AgentServer& operator=(const AgentServer&) = delete;

    // Binds and starts serving; the port bound (useful with port 0), or why not.
    std::variant<quint16, QString> start(const QHostAddress& address, quint16 port);
    void stop();
    // The token every request but GET /health must show from now on (a rotated one).
    void setToken(const QByteArray& token);
    // Connections accepted from now on speak TLS with this key and certificate (null: plain
    // HTTP). Each handshake is part of reading the head: it holds no worker, and has the
    // head's time and places.
    void setTls(std::shared_ptr<const ServerTls> tls);

    // One connection's bytes as if they came from `client`, and all that is answered
    // (nothing for a client outside the allow list): the path every request takes,
    // without a socket.
    QByteArray answer(const QByteArray& input, const QHostAddress& client);

    class Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace kavrel::brain

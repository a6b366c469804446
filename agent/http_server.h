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
    int maxConnections = 32;               // answered and waiting together; more get 503 at once
    qsizetype maxRequestBytes = 16 * 1024; // head and body of one request
    std::chrono::milliseconds readTimeout{3000};  // for the whole request to arrive
    std::chrono::milliseconds writeTimeout{5000}; // for the whole answer to leave
};

// The HTTP side of the service: one request per connection, parsed by cpp-httplib, then
// the allow list and the request's rules, then each route group in turn; 404 when no group
// owns the path. Answers on its own worker threads.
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

    // One connection's bytes as if they came from `client`, and all that is answered:
    // the path every request takes, without a socket.
    QByteArray answer(const QByteArray& input, const QHostAddress& client);

    class Impl;

private:
    std::unique_ptr<Impl> d;
};

} // namespace kavrel::brain

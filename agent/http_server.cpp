#include "http_server.h"

#include "admission.h"
#include "head_intake.h"
#include "log.h"
#include "request_guard.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

Q_LOGGING_CATEGORY(lcBrain, "kavrel.brain")

namespace kavrel::brain {

namespace {

AgentResponse errorResponse(int status, const char* detail) {
    return {status, QByteArray::fromStdString(nlohmann::json{{"detail", detail}}.dump())};
}

// The head without its Range lines, before the library sees them: it would match each
// against a regex whose recursion grows with the line (an 8 KiB one took over 2 MB of a
// worker's stack), then copy the answer once per range asked for.
QByteArray withoutRanges(const QByteArray& head) {
    const QByteArray lower = head.toLower();
    const qsizetype end = lower.indexOf("\r\n\r\n");
    QByteArray kept = head;
    for (qsizetype at = lower.lastIndexOf("\r\nrange:", end); at >= 0;
         at = at == 0 ? -1 : lower.lastIndexOf("\r\nrange:", at - 1))
        kept.remove(at, lower.indexOf("\r\n", at + 2) - at);
    return kept;
}

// A request whose head has arrived whole, for the parser. Its answer leaves through the
// socket within the write time-out, or goes to `output` when there is no socket.
class HeadStream final : public httplib::Stream {
public:
    HeadStream(const QByteArray& head, const QHostAddress& client, int sock, SSL* tls,
               std::chrono::milliseconds writeTimeout)
        : m_head(head), m_client(client), m_sock(sock), m_tls(tls), m_writeTimeout(writeTimeout) {}

    bool is_readable() const override { return m_pos < m_head.size(); }
    bool is_writable() const override { return true; } // write() waits, within its deadline
    ssize_t read(char* ptr, size_t size) override {
        const qsizetype n = std::min<qsizetype>(qsizetype(size), m_head.size() - m_pos);
        std::memcpy(ptr, m_head.constData() + m_pos, size_t(n));
        m_pos += n;
        return n;
    }
    ssize_t write(const char* ptr, size_t size) override {
        if (m_sock < 0) {
            output.append(ptr, qsizetype(size));
            return ssize_t(size);
        }
        if (!m_writeDeadline)
            m_writeDeadline = Clock::now() + m_writeTimeout;
        size_t sent = 0;
        short waits = POLLOUT;
        while (sent < size) {
            if (!waitFor(m_sock, waits, *m_writeDeadline))
                return -1;
            const ssize_t n = transmit(m_sock, m_tls, ptr + sent, size - sent, waits);
            if (n <= 0 && waits == 0)
                return -1;
            sent += size_t(std::max<ssize_t>(n, 0));
            waits = n > 0 ? POLLOUT : waits;
        }
        return ssize_t(sent);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = m_client.toString().toStdString();
        port = 0;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip.clear();
        port = 0;
    }
    socket_t socket() const override { return m_sock; }

    QByteArray output;

private:
    const QByteArray& m_head;
    const QHostAddress m_client;
    const int m_sock;
    SSL* const m_tls; // null: plain
    const std::chrono::milliseconds m_writeTimeout;
    std::optional<Clock::time_point> m_writeDeadline;
    qsizetype m_pos = 0;
};

// The accepting thread's own hands: each connection is admitted or refused on it as soon as
// it is accepted, so that a refused one never takes a worker or a place in a queue.
class OnAcceptingThread final : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {}
};

AgentRequest agentRequestOf(const httplib::Request& req) {
    AgentRequest request =
        agentRequest(QByteArray::fromStdString(req.method), QByteArray::fromStdString(req.target),
                     QHostAddress(QString::fromStdString(req.remote_addr)));
    for (const auto& [name, value] : req.headers)
        request.headers.insert(QByteArray::fromStdString(name).toLower(),
                               QByteArray::fromStdString(value));
    return request;
}

} // namespace

// The cpp-httplib side. Three kinds of thread: the library's accepting thread admits or
// refuses each connection; the intake (head_intake.h) reads the heads of all admitted ones at
// once; the workers parse whole heads with the library and answer.
class AgentServer::Impl : public httplib::Server {
public:
    Impl(ServerLimits limits, QList<Subnet> allow, QList<AgentRoutes*> routes, RequestRules rules,
         std::function<void()> acceptFailed)
        : m_limits(limits), m_allow(std::move(allow)), m_routes(std::move(routes)),
          m_rules(std::move(rules)), m_acceptFailed(std::move(acceptFailed)),
          m_refusals(limits.refusalLogInterval),
          m_unproven(limits.maxConnections, limits.maxPerSource),
          m_proven(limits.maxConnections, limits.maxPerSource),
          m_intake(limits, {[this](const QHostAddress& peer, const QString& reason) {
                                refuse(peer, reason);
                            },
                            [this](Arriving connection) { handOver(std::move(connection)); },
                            [this](Clock::time_point now) { return m_refusals.flush(now); }}) {
        new_task_queue = [] { return new OnAcceptingThread; };
        set_tcp_nodelay(true);
        // Only SO_REUSEADDR: the library's default SO_REUSEPORT would let a second
        // instance share the port and take half of the connections.
        set_socket_options([](socket_t sock) {
            const int yes = 1;
            ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
        set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            const AgentResponse answer = route(req);
            res.status = answer.status;
            for (const auto& [name, value] : answer.headers)
                res.set_header(name.toStdString(), value.toStdString());
            res.set_content(answer.body.toStdString(), answer.contentType.toStdString());
            return HandlerResponse::Handled;
        });
        set_exception_handler(
            [](const httplib::Request& req, httplib::Response& res, std::exception_ptr) {
                qCWarning(lcBrain, "error: %s %s failed", req.method.c_str(), req.path.c_str());
                const AgentResponse answer = errorResponse(500, "Internal Server Error");
                res.status = answer.status;
                res.set_content(answer.body.toStdString(), answer.contentType.toStdString());
            });
    }

    std::variant<quint16, QString> serveOn(const QHostAddress& address, quint16 port) {
        if (address.protocol() == QAbstractSocket::IPv6Protocol)
            set_address_family(AF_INET6);
        const std::string host = address.toString().toStdString();
        const int bound =
            port == 0 ? bind_to_any_port(host) : (bind_to_port(host, port) ? port : -1);
        if (bound <= 0)
            return QStringLiteral("cannot listen on %1 port %2").arg(address.toString()).arg(port);
        // The library listens with a backlog of 5: a burst of connections would have the
        // kernel drop the handshakes of the clients behind it, who retry only a second later.
        ::listen(svr_sock_, SOMAXCONN);
        m_workers = std::make_unique<httplib::ThreadPool>(size_t(m_limits.workers));
        m_intake.start();
        m_accepting = std::thread([this] { accept(); });
        // stop() only ends a loop that has begun: wait for it, so that a stop right after
        // the start cannot leave the accepting thread blocked for good.
        for (int waited = 0; waited < 2000 && !is_running(); ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return quint16(bound);
    }

    void shutDown() {
        if (!m_accepting.joinable())
            return;
        stop();
        m_accepting.join();
        m_intake.stop();
        m_workers->shutdown();
        m_workers.reset();
        // The counts not yet due are logged now rather than lost with the service.
        m_refusals.flush(Clock::time_point::max());
    }

    QByteArray answer(const QByteArray& input, const QHostAddress& client) {
        if (!isAllowed(m_allow, client)) {
            refuse(client, notAllowed());
            return {};
        }
        const QByteArray head = input.left(m_limits.maxRequestBytes);
        if (headOf(head, 0, m_limits.maxRequestBytes) == Head::TooLarge) {
            refuse(client, headTooLarge(m_limits.maxRequestBytes));
            return bareAnswer("413 Content Too Large");
        }
        return serve(head, client, -1, nullptr);
    }

    void setToken(const QByteArray& token) {
        const std::lock_guard lock(m_rulesMutex);
        m_rules.token = token;
    }

    void setTls(std::shared_ptr<const ServerTls> tls) {
        const std::lock_guard lock(m_rulesMutex);
        m_tls = std::move(tls);
    }

private:
    RequestRules rules() const {
        const std::lock_guard lock(m_rulesMutex);
        return m_rules;
    }
    std::shared_ptr<const ServerTls> tls() const {
        const std::lock_guard lock(m_rulesMutex);
        return m_tls;
    }

    static QString notAllowed() { return QStringLiteral("not in the allowed networks"); }

    AgentResponse route(const httplib::Request& req) {
        const AgentRequest request = agentRequestOf(req);
        if (!request.path.startsWith(u'/'))
            return errorResponse(400, "Bad Request");
        if (const std::optional<Refusal> refusal = refusalOf(rules(), request)) {
            refuse(request.client, QStringLiteral("%1 (%2 %3)")
                                       .arg(refusal->reason, QString::fromLatin1(request.method),
                                            request.path.left(200)));
            AgentResponse answer = errorResponse(refusal->status, refusal->detail);
            answer.headers = refusal->headers;
            return answer;
        }
        for (AgentRoutes* routes : m_routes) {
            if (std::optional<AgentResponse> answer = routes->handle(request))
                return *answer;
        }
        return errorResponse(404, "Not Found");
    }

    // The accepting thread. The library ends its loop at any error of accept() but EMFILE,
    // EINTR and EAGAIN, and closes the listening socket: the service is then told, as
    // listening again would leave the port to anyone for a moment.
    void accept() {
        if (listen_after_bind())
            return; // stopped
        const int error = errno;
        qCCritical(lcBrain, "error: no longer accepting connections (accept: %s)",
                   std::strerror(error));
        if (m_acceptFailed)
            m_acceptFailed();
    }

    QByteArray serve(const QByteArray& head, const QHostAddress& client, int sock, SSL* tls) {
        const QByteArray parsed = withoutRanges(head);
        HeadStream stream(parsed, client, sock, tls, m_limits.writeTimeout);
        bool closed = false;
        process_request(stream, true, closed, [](httplib::Request& req) {
            // Only what the routes use of HTTP, so that no request costs more than its
            // answer once. No compression: brotli of a week's history takes seconds. No
            // interim "100 Continue": no body is ever read.
            req.headers.erase("Accept-Encoding");
            req.headers.erase("Expect");
        });
        return stream.output;
    }

    void refuse(const QHostAddress& peer, const QString& reason) {
        if (m_refusals.note(peer, reason, Clock::now()))
            m_intake.wake(); // the intake thread logs the count when it is due
    }

    // On the accepting thread, for each connection as it is accepted: an allowed one goes to
    // the intake.
    bool process_and_close_socket(socket_t sock) override {
        const QHostAddress peer = peerOf(sock);
        if (!isAllowed(m_allow, peer)) {
            ::close(sock);
            refuse(peer, notAllowed());
            return false;
        }
        std::shared_ptr<SSL> link;
        if (const std::shared_ptr<const ServerTls> tls = this->tls()) {
            link.reset(tls->accept(sock), SSL_free);
            if (!link) {
                ::close(sock);
                refuse(peer, QStringLiteral("no memory for a TLS connection"));
                return false;
            }
        }
        m_intake.admit({sock, peer, Clock::now(), {}, std::move(link)});
        return true;
    }

    // A whole head to the workers, in the places of those that show the token or of those that
    // do not: a stranger's requests, however many, never take the owner's.
    void handOver(Arriving connection) {
        const bool proven = headShowsToken(rules(), connection.head);
        Places& places = proven ? m_proven : m_unproven;
        bool taken = false;
        {
            const std::lock_guard lock(m_mutex);
            taken = places.take(connection.peer);
        }
        if (!taken) {
            answerAndClose(connection.sock, connection.ssl(),
                           bareAnswer("503 Service Unavailable"));
            refuse(connection.peer,
                   QStringLiteral("over %1 requests waiting for an answer (%2 from one address)")
                       .arg(m_limits.maxConnections)
                       .arg(m_limits.maxPerSource));
            return;
        }
        m_workers->enqueue([this, connection, &places] {
            serve(connection.head, connection.peer, connection.sock, connection.ssl());
            closeLink(connection.sock, connection.ssl());
            const std::lock_guard lock(m_mutex);
            places.release(connection.peer);
        });
    }

    const ServerLimits m_limits;
    const QList<Subnet> m_allow;
    const QList<AgentRoutes*> m_routes;
    mutable std::mutex m_rulesMutex; // the token changes on SIGHUP, under the workers' feet
    RequestRules m_rules;
    std::shared_ptr<const ServerTls> m_tls; // null: plain HTTP
    const std::function<void()> m_acceptFailed;
    RefusalLog m_refusals;

    std::mutex m_mutex; // guards the places, to the threads
    Places m_unproven;  // whole heads that do not show the token
    Places m_proven;    // and those that do
    HeadIntake m_intake;

    std::unique_ptr<httplib::ThreadPool> m_workers;
    std::thread m_accepting;
};

AgentServer::AgentServer(ServerLimits limits, QList<Subnet> allow, QList<AgentRoutes*> routes,
                         RequestRules rules, std::function<void()> acceptFailed)
    : m_impl(std::make_unique<Impl>(limits, std::move(allow), std::move(routes), std::move(rules),
                                    std::move(acceptFailed))) {}

AgentServer::~AgentServer() {
    stop();
}

std::variant<quint16, QString> AgentServer::start(const QHostAddress& address, quint16 port) {
    return m_impl->serveOn(address, port);
}

void AgentServer::stop() {
    m_impl->shutDown();
}

void AgentServer::setToken(const QByteArray& token) {
    m_impl->setToken(token);
}

void AgentServer::setTls(std::shared_ptr<const ServerTls> tls) {
    m_impl->setTls(std::move(tls));
}

QByteArray AgentServer::answer(const QByteArray& input, const QHostAddress& client) {
    return m_impl->answer(input, client);
}

} // namespace kavrel::brain

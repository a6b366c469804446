#include "head_intake.h"

#include "admission.h"

#include <openssl/err.h>

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace kavrel::brain {

namespace {

// Closes without destroying an answer: unread bytes at close() would reset the connection
// before the client has read what was sent.
void closeGently(int sock) {
    ::shutdown(sock, SHUT_WR);
    char drain[4096];
    for (int i = 0; i < 16 && ::recv(sock, drain, sizeof drain, MSG_DONTWAIT) > 0; ++i) {
    }
    ::close(sock);
}

// One TLS call's outcome told as a socket call's (see receive()).
ssize_t tlsOutcome(SSL* tls, int result, short& waits) {
    if (result > 0)
        return result;
    switch (SSL_get_error(tls, result)) {
    case SSL_ERROR_WANT_READ:
        waits = POLLIN;
        return -1;
    case SSL_ERROR_WANT_WRITE:
        waits = POLLOUT;
        return -1;
    case SSL_ERROR_ZERO_RETURN:
        return 0;
    default:
        waits = 0;
        return -1;
    }
}

// A read on a connection, through its TLS when it has one, never waiting: the bytes read, 0 at
// the peer's end, or -1 with `waits` the poll event after which it may go on (0: none, the
// connection failed). transmit() is the same for a write.
ssize_t receive(int sock, SSL* tls, char* into, size_t size, short& waits) {
    if (tls) {
        ERR_clear_error();
        return tlsOutcome(tls, SSL_read(tls, into, int(size)), waits);
    }
    const ssize_t n = ::recv(sock, into, size, MSG_DONTWAIT);
    waits = n < 0 && (errno == EAGAIN || errno == EINTR) ? POLLIN : 0;
    return n;
}

} // namespace

QByteArray bareAnswer(const char* status) {
    return QByteArray("HTTP/1.1 ") + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

Head headOf(const QByteArray& bytes, qsizetype searchFrom, qsizetype limit) {
    if (bytes.indexOf("\r\n\r\n", std::max<qsizetype>(0, searchFrom - 3)) >= 0)
        return Head::Whole;
    return bytes.size() >= limit ? Head::TooLarge : Head::Incomplete;
}

QString stageOf(const Arriving& connection) {
    return connection.shaking() ? QStringLiteral("TLS handshake") : QStringLiteral("request head");
}

QString headTooLarge(qsizetype limit) {
    return QStringLiteral("request head over %1 bytes").arg(limit);
}

bool waitFor(int sock, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd fd{sock, events, 0};
        const int ready = ::poll(&fd, 1, int(left.count()));
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

ssize_t transmit(int sock, SSL* tls, const char* from, size_t size, short& waits) {
    if (tls) {
        ERR_clear_error();
        return tlsOutcome(tls, SSL_write(tls, from, int(size)), waits);
    }
    const ssize_t n = ::send(sock, from, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    waits = n < 0 && (errno == EAGAIN || errno == EINTR) ? POLLOUT : 0;
    return n;
}

void closeLink(int sock, SSL* tls) {
    if (tls && SSL_is_init_finished(tls)) {
        ERR_clear_error();
        SSL_shutdown(tls);
    }
    closeGently(sock);
}

void answerAndClose(int sock, SSL* tls, const QByteArray& answer) {
    if (!tls || SSL_is_init_finished(tls)) {
        short waits = 0;
        [[maybe_unused]] const ssize_t sent =
            transmit(sock, tls, answer.constData(), size_t(answer.size()), waits);
    }
    closeLink(sock, tls);
}

HeadIntake::HeadIntake(const ServerLimits& limits, Hooks hooks)
    : m_limits(limits), m_hooks(std::move(hooks)) {}

HeadIntake::~HeadIntake() {
    stop();
    if (m_wake >= 0)
        ::close(m_wake);
}

void HeadIntake::start() {
    if (m_wake < 0)
        m_wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    m_stopping = false;
    m_thread = std::thread([this] { readHeads(); });
}

void HeadIntake::stop() {
    if (!m_thread.joinable())
        return;
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    wake();
    m_thread.join();
}

void HeadIntake::admit(Arriving connection) {
    {
        std::unique_lock lock(m_mutex);
        m_taken.wait(lock,
                     [this] { return qsizetype(m_arrived.size()) < m_limits.maxConnections; });
        m_arrived.push_back(std::move(connection));
    }
    wake();
}

void HeadIntake::wake() {
    if (m_wake >= 0)
        ::eventfd_write(m_wake, 1);
}

// The intake thread: reads every admitted connection's head as its bytes come, hands a
// whole one to the workers, and answers the ones over a limit itself.
void HeadIntake::readHeads() {
    std::vector<Arriving> reading; // oldest first
    std::vector<pollfd> polled;
    bool arrived = false;
    std::optional<Clock::time_point> settling; // when one over the caps may be evicted
    for (;;) {
        const auto now = Clock::now();
        std::optional<Clock::time_point> next = m_hooks.tick(now);
        if (settling)
            next = std::min(next.value_or(Clock::time_point::max()), *settling);
        std::erase_if(reading, [&](const Arriving& connection) {
            const auto deadline = connection.accepted + m_limits.readTimeout;
            if (now < deadline) {
                next = std::min(next.value_or(Clock::time_point::max()), deadline);
                return false;
            }
            m_hooks.refuse(connection.peer, QStringLiteral("%1 not complete within %2 ms")
                                                .arg(stageOf(connection))
                                                .arg(m_limits.readTimeout.count()));
            answerAndClose(connection.sock, connection.ssl(), bareAnswer("408 Request Timeout"));
            return true;
        });
        polled.assign(1, {m_wake, POLLIN, 0});
        for (const Arriving& connection : reading)
            polled.push_back({connection.sock, connection.waits, 0});
        // New connections are looked at before any is evicted for them: a head already
        // there is taken, not lost.
        const int timeout =
            arrived ? 0
            : next  ? int(std::max<qint64>(
                         0, std::chrono::ceil<std::chrono::milliseconds>(*next - now).count()))
                    : -1; // nothing to wait for but bytes
        const int ready = ::poll(polled.data(), polled.size(), timeout);
        if (ready > 0) {
            eventfd_t ignored;
            if (polled[0].revents)
                ::eventfd_read(m_wake, &ignored);
            std::vector<Arriving> still;
            for (std::size_t i = 0; i < reading.size(); ++i) {
                if (!polled[i + 1].revents || !readSome(reading[i]))
                    still.push_back(std::move(reading[i]));
            }
            reading.swap(still);
        }
        settling = evictOverCaps(
            reading, Clock::now(), m_limits, [this](const Arriving& evicted, const QString& why) {
                m_hooks.refuse(evicted.peer, why);
                answerAndClose(evicted.sock, evicted.ssl(), bareAnswer("503 Service Unavailable"));
            });
        {
            const std::lock_guard lock(m_mutex);
            if (m_stopping)
                break;
            arrived = !m_arrived.empty();
            std::move(m_arrived.begin(), m_arrived.end(), std::back_inserter(reading));
            m_arrived.clear();
        }
        m_taken.notify_all();
    }
    const std::lock_guard lock(m_mutex);
    std::move(m_arrived.begin(), m_arrived.end(), std::back_inserter(reading));
    m_arrived.clear();
    for (const Arriving& connection : reading)
        ::close(connection.sock);
}

// True when the connection has left the intake: handed to a worker, answered or gone.
bool HeadIntake::readSome(Arriving& connection) {
    if (connection.shaking() && !shakeHands(connection))
        return true;
    if (connection.shaking())
        return false;
    char buffer[4096];
    // What TLS has decrypted waits inside it, unseen by poll(): read until it wants bytes.
    for (;;) {
        const qsizetype room = m_limits.maxRequestBytes - connection.head.size();
        const ssize_t n = receive(connection.sock, connection.ssl(), buffer,
                                  std::min<size_t>(sizeof buffer, room), connection.waits);
        if (n < 0 && connection.waits != 0)
            return false;
        if (n < 0) {
            ::close(connection.sock);
            return true;
        }
        const qsizetype before = connection.head.size();
        connection.head.append(buffer, n);
        const Head head = headOf(connection.head, before, m_limits.maxRequestBytes);
        if (head == Head::TooLarge) {
            m_hooks.refuse(connection.peer, headTooLarge(m_limits.maxRequestBytes));
            answerAndClose(connection.sock, connection.ssl(), bareAnswer("413 Content Too Large"));
            return true;
        }
        // At the end of what the client sends, the parser says what is missing.
        if (head == Head::Whole || n == 0) {
            m_hooks.handOver(std::move(connection));
            return true;
        }
    }
}

// One step of a TLS handshake, as far as the client's bytes allow. False when it failed:
// the connection is then closed and its TLS gone, with a plain "400" to a client that
// spoke plain HTTP, so that its owner sees why.
bool HeadIntake::shakeHands(Arriving& connection) {
    ERR_clear_error();
    const int result = SSL_do_handshake(connection.ssl());
    if (tlsOutcome(connection.ssl(), result, connection.waits) > 0 || connection.waits != 0)
        return true;
    const unsigned long error = ERR_peek_error();
    const bool plain = ERR_GET_REASON(error) == SSL_R_HTTP_REQUEST;
    char reason[256] = "the client closed the connection";
    if (error != 0)
        ERR_error_string_n(error, reason, sizeof reason);
    ERR_clear_error();
    m_hooks.refuse(connection.peer,
                   plain
                       ? QStringLiteral("plain HTTP sent to the TLS port")
                       : QStringLiteral("TLS handshake failed: %1").arg(QLatin1StringView(reason)));
    if (plain)
        answerAndClose(connection.sock, nullptr, bareAnswer("400 Bad Request"));
    else
        ::close(connection.sock);
    connection.tls.reset();
    return false;
}

} // namespace kavrel::brain

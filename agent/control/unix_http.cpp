#include "unix_http.h"

#include "http_response_reader.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kavrel::brain {

namespace {

class Socket {
public:
    Socket() : m_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {}
    ~Socket() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// Reads errno, so call it directly after the failed system call, before anything else can change
// it.
QString systemError(const char* what, const QString& path) {
    return QStringLiteral("%1 %2: %3")
        .arg(QString::fromLatin1(what), path, QString::fromLocal8Bit(std::strerror(errno)));
}

// Waits until the socket is ready for `events`; false once the deadline has passed.
bool ready(int fd, short events, const QDeadlineTimer& deadline) {
    while (!deadline.hasExpired()) {
        pollfd p{fd, events, 0};
        const qint64 left = deadline.remainingTime();
        // The wait is cut into slices of at most 60 s so that it fits poll()'s int: with 90 s left
        // it polls for 60, then for the rest. A deadline that never expires reports -1, which
        // poll() takes as no limit.
        const int result = ::poll(&p, 1, left < 0 ? -1 : int(qMin<qint64>(left, 60'000)));
        // Also true on a hang-up or socket error; the send or receive that follows then reports
        // it.
        if (result > 0)
            return true;
        if (result < 0 && errno != EINTR)
            return false;
    }
    return false;
}

} // namespace

UnixHttpReply unixHttpRequest(const QString& socketPath, const QByteArray& method,
                              const QByteArray& target, QDeadlineTimer deadline,
                              qsizetype maxBytes) {
    UnixHttpReply reply;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socketPath);
    if (path.size() >= qsizetype(sizeof address.sun_path)) {
        reply.error = QStringLiteral("socket path too long: ") + socketPath;
        return reply;
    }
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));

    Socket socket;
    // A Unix socket connects at once or not at all; a full backlog (EAGAIN) counts as not.
    if (socket.fd() < 0 ||
        ::connect(socket.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        reply.error = systemError("cannot connect to", socketPath);
        return reply;
    }

    const QByteArray request =
        method + ' ' + target + " HTTP/1.1\r\nHost: docker\r\nConnection: close\r\n\r\n";
    for (qsizetype sent = 0; sent < request.size();) {
        if (!ready(socket.fd(), POLLOUT, deadline)) {
            reply.error = QStringLiteral("timed out sending to ") + socketPath;
            return reply;
        }
        const ssize_t n = ::send(socket.fd(), request.constData() + sent,
                                 size_t(request.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            reply.error = systemError("cannot send to", socketPath);
            return reply;
        }
        sent += qMax<ssize_t>(n, 0);
    }

    // Read until the answer ends where HTTP frames it, or a bound is met; a socket the Engine
    // keeps open after the answer is closed here.
    using Step = HttpResponseReader::Step;
    HttpResponseReader reader;
    Step step = Step::NeedMore;
    for (qsizetype received = 0;
         step == Step::NeedMore && received < maxBytes && ready(socket.fd(), POLLIN, deadline);) {
        char buffer[65536];
        const ssize_t n = ::recv(socket.fd(), buffer,
                                 size_t(qMin<qsizetype>(sizeof buffer, maxBytes - received)), 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n < 0)
            break;
        if (n == 0)
            reader.close();
        else
            reader.feed(QByteArray(buffer, n));
        received += n;
        for (step = reader.next(); step == Step::Head || step == Step::Body; step = reader.next())
            if (step == Step::Body)
                reply.body += reader.piece();
    }

    if (step != Step::Failed && reader.head().status != 0) {
        reply.status = reader.head().status;
        reply.truncated = step != Step::Done;
        return reply;
    }
    UnixHttpReply failed;
    failed.error = step == Step::Failed
                       ? QStringLiteral("bad answer from %1: %2").arg(socketPath, reader.error())
                       : QStringLiteral("no complete answer from ") + socketPath;
    return failed;
}

} // namespace kavrel::brain

#include "alerts/outgoing_http.h"

#include "http_response_reader.h"

#include <QDeadlineTimer>
#include <QSslSocket>

namespace kavrel::brain {

using namespace Qt::StringLiterals;

namespace {

// Header values are built from names and messages: no byte of them may end a header line.
QByteArray headerValue(const QByteArray& value) {
    QByteArray out = value;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e)
            c = '?';
    return out;
}

int waitMs(const QDeadlineTimer& deadline) {
    return int(qBound<qint64>(1, deadline.remainingTime(), 60'000LL));
}

bool sameOrigin(const QUrl& a, const QUrl& b) {
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(a.scheme() == u"https" ? 443 : 80) == b.port(b.scheme() == u"https" ? 443 : 80);
}

struct Hop {
    QString error;
    int status = 0;
    QByteArray location;
};

Hop failure(const QString& why) {
    Hop hop;
    hop.error = why;
    return hop;
}

Hop exchange(const QByteArray& request, const QUrl& url, const QDeadlineTimer& deadline,
             qsizetype answerBytes) {
    QSslSocket socket;
    const bool tls = url.scheme() == u"https";
    const quint16 port = quint16(url.port(tls ? 443 : 80));
    if (tls) {
        socket.setPeerVerifyMode(QSslSocket::VerifyPeer);
        socket.connectToHostEncrypted(url.host(), port);
        if (!socket.waitForEncrypted(waitMs(deadline)))
            return failure(u"cannot reach %1 over TLS: %2"_s.arg(url.host(), socket.errorString()));
    } else {
        socket.connectToHost(url.host(), port);
        if (!socket.waitForConnected(waitMs(deadline)))
            return failure(u"cannot reach %1: %2"_s.arg(url.host(), socket.errorString()));
    }
    socket.write(request);
    while (socket.bytesToWrite() > 0)
        if (deadline.hasExpired() || !socket.waitForBytesWritten(waitMs(deadline)))
            return failure(u"%1 did not take the request in time"_s.arg(url.host()));

    // Only the head is wanted: the status says what became of the message.
    using Step = HttpResponseReader::Step;
    HttpResponseReader reader;
    qsizetype received = 0;
    for (;;) {
        const Step step = reader.next();
        if (step == Step::Head)
            return {{}, reader.head().status, reader.head().location};
        if (step == Step::Failed)
            return failure(u"bad answer from %1: %2"_s.arg(url.host(), reader.error()));
        if (step == Step::Cut)
            return failure(u"%1 closed the connection before answering"_s.arg(url.host()));
        if (received >= answerBytes)
            return failure(
                u"%1 answers with a head over %2 bytes"_s.arg(url.host()).arg(answerBytes));
        if (deadline.hasExpired())
            return failure(u"%1 did not answer in time"_s.arg(url.host()));
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(waitMs(deadline))) {
            if (socket.state() != QAbstractSocket::ConnectedState)
                reader.close();
            else
                continue;
        }
        const QByteArray bytes = socket.read(answerBytes - received);
        received += bytes.size();
        reader.feed(bytes);
    }
}

} // namespace

OutgoingReply outgoingRequest(const QByteArray& method, const QUrl& url,
                              const QList<std::pair<QByteArray, QByteArray>>& headers,
                              const QByteArray& body, const OutgoingLimits& limits) {
    const QDeadlineTimer deadline(limits.time);
    QUrl target = url;
    for (int hop = 0;; ++hop) {
        const bool tls = target.scheme() == u"https";
        const int defaultPort = tls ? 443 : 80;
        QByteArray host = target.host(QUrl::FullyEncoded).toUtf8();
        if (host.contains(':'))
            host = '[' + host + ']';
        if (target.port(defaultPort) != defaultPort)
            host += ':' + QByteArray::number(target.port());
        QByteArray path = target.path(QUrl::FullyEncoded).toUtf8();
        if (path.isEmpty())
            path = "/";
        if (target.hasQuery())
            path += '?' + target.query(QUrl::FullyEncoded).toUtf8();
        QByteArray request = method + ' ' + path + " HTTP/1.1\r\nHost: " + host +
                             "\r\nUser-Agent: kavrel-brain\r\nConnection: close\r\n";
        if (!body.isEmpty() || method != "GET")
            request += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        for (const auto& [name, value] : headers)
            request += name + ": " + headerValue(value) + "\r\n";
        request += "\r\n" + body;

        const Hop answer = exchange(request, target, deadline, limits.answerBytes);
        if (!answer.error.isEmpty())
            return {answer.error, 0, false};
        if (answer.status < 300 || answer.status >= 400 || answer.location.isEmpty())
            return {{}, answer.status, false};
        const QUrl next = target.resolved(QUrl::fromEncoded(answer.location));
        if (!sameOrigin(next, url))
            return {u"redirected to %1, which is not where the URL points: not followed"_s.arg(
                        next.adjusted(QUrl::RemovePath | QUrl::RemoveQuery).toString()),
                    answer.status, true};
        if (hop >= limits.redirects)
            return {u"more than %1 redirects"_s.arg(limits.redirects), answer.status, true};
        target = next;
    }
}

} // namespace kavrel::brain

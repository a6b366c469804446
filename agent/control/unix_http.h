#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>

namespace kavrel::brain {

struct UnixHttpReply {
    // Set when no answer could be read: no socket, refused, no whole head within the bounds,
    // or bytes that are not an HTTP/1.1 answer (a bad head, a chunk framed wrong).
    QString error;
    int status = 0;
    QByteArray body;        // as far as its declared length, the chunked coding taken off
    bool truncated = false; // the size or time bound, or the Engine's close, cut the body short
};

// One HTTP/1.1 request over a Unix stream socket, closed after the answer. Everything read
// is bounded: at most maxBytes of answer (head included), nothing after the deadline. The
// answer ends where HTTP frames it, not only when the Engine closes the connection.
UnixHttpReply unixHttpRequest(const QString& socketPath, const QByteArray& method,
                              const QByteArray& target, QDeadlineTimer deadline,
                              qsizetype maxBytes);

} // namespace kavrel::brain

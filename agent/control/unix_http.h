#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>

namespace kavrel::brain {

struct UnixHttpReply {
    QString error; // set when no complete answer head arrived (no socket, refused, time-out)
    int status = 0;
    QByteArray body;        // with the chunked transfer coding taken off
    bool truncated = false; // the size or time bound cut the body short
};

// One HTTP/1.1 request over a Unix stream socket, closed after the answer. Everything read
// is bounded: at most maxBytes of answer (head included), nothing after the deadline.
UnixHttpReply unixHttpRequest(const QString& socketPath, const QByteArray& method,
                              const QByteArray& target, QDeadlineTimer deadline,
                              qsizetype maxBytes);

} // namespace kavrel::brain

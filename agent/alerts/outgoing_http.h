#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <utility>

namespace kavrel::brain {

struct OutgoingLimits {
    std::chrono::milliseconds time{10'000}; // the whole exchange, redirects included
    qsizetype answerBytes = 64 * 1024;      // of each answer, head included
    int redirects = 3;                      // followed within the URL's own origin only
};

struct OutgoingReply {
    QString error; // no answer: refused, timed out, a bad answer, a redirect elsewhere
    int status = 0;
    bool redirectRefused = false; // to another scheme, host or port: never followed
};

// One request to a receiver outside the service (ntfy, Gotify, a webhook, a heartbeat
// checker), blocking on the calling thread: HTTP or HTTPS checked against the system's CA
// store, bounded in time and in what is read, and following a redirect only where the URL
// already points. Carries nothing but the headers given.
OutgoingReply outgoingRequest(const QByteArray& method, const QUrl& url,
                              const QList<std::pair<QByteArray, QByteArray>>& headers,
                              const QByteArray& body, const OutgoingLimits& limits);

} // namespace kavrel::brain

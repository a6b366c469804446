#pragma once

#include "core/async.h"

#include <QByteArray>
#include <QList>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <chrono>
#include <utility>

namespace kavrel {

struct HttpResult {
    int status = 0;   // 0 when no response arrived
    QByteArray body;  // only kept for status 200 when the body was asked for
    QString error;    // why no response arrived: refused, timed out, too large, cut, cancelled

    // Exactly 200 is success, nothing else of the 2xx family.
    bool ok() const { return error.isEmpty() && status == 200; }
    // What a failure notification appends: the status code, or the error's description.
    QString failure() const { return error.isEmpty() ? QString::number(status) : error; }
};

struct HttpRequest {
    QByteArray method = "GET"; // GET, or a method sent with an empty body
    QUrl url;                  // http or https
    std::chrono::milliseconds deadline{0}; // over the whole exchange, redirects included
    qint64 maxBodyBytes = 0;
    // The status is the whole answer: the result comes with the head and whatever
    // happens to the body afterwards does not matter.
    bool statusOnly = false;
    // Redirects followed; 0 makes a redirect an answer like any other. Never from https
    // to plain http.
    int maxRedirects = 0;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration(); // for https
    QList<std::pair<QByteArray, QByteArray>> headers; // besides Host and Connection
};

// Sends one HTTP/1.1 request on a connection opened for it alone and closed after it
// ("Connection: close", no proxy): nothing carries over between requests, nothing is
// re-sent, and no request waits for another one's connection. Resolves exactly once: with
// the status (and for a 200 the complete body, unless `statusOnly`), with a transport
// error, at the deadline, when the body grows past `maxBodyBytes`, or when `owner` is
// destroyed first.
Promise<HttpResult> sendRequest(QObject* owner, HttpRequest request);

} // namespace kavrel

#pragma once

#include "core/async.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <utility>

namespace kavrel {

struct HttpResult {
    int status = 0;  // 0 when no response arrived
    QByteArray body; // a 2xx answer's body when it was asked for and not given to a sink
    QString error;   // why no response arrived: refused, timed out, too large, cut, cancelled
    // A request with a pin that a server answered with another key: that key's pin.
    QByteArray offeredPin;

    static HttpResult answered(int status, QByteArray body = {}) {
        HttpResult result;
        result.status = status;
        result.body = std::move(body);
        return result;
    }
    static HttpResult failed(QString why) {
        HttpResult result;
        result.error = std::move(why);
        return result;
    }

    // Exactly 200 is success, nothing else of the 2xx family.
    bool ok() const { return error.isEmpty() && status == 200; }
    // What a failure notification appends: the status code, or the error's description.
    QString failure() const { return error.isEmpty() ? QString::number(status) : error; }
};

struct HttpRequest {
    QByteArray method = "GET"; // GET, or a method sent with an empty body
    QUrl url;                  // http or https
    // Each bound is off at 0. The deadline is over the whole exchange, redirects included;
    // the stall bound is the longest time without a byte.
    std::chrono::milliseconds deadline{0};
    std::chrono::milliseconds stallTimeout{0};
    // Declared or received; the declared length is refused before a byte of the body is read.
    qint64 maxBodyBytes = 0;
    // The status is the whole answer: the result comes with the head and whatever
    // happens to the body afterwards does not matter.
    bool statusOnly = false;
    // For a 2xx the status is the answer and the body only welcome: when it is cut, refused
    // or not whole by the deadline, the result is the status with no body.
    bool bodyOptional = false;
    // Redirects followed; 0 makes a redirect an answer like any other. Never from https
    // to plain http.
    int maxRedirects = 0;
    QString extraCaFile; // PEM trusted for https besides the system store
    // For https: the server is the one whose key has this pin (publicKeyPin()), whatever
    // its certificate's chain, names and dates say, and nothing is sent before its key has
    // been seen to match. Empty: the system store (and `extraCaFile`) decides.
    QByteArray pinnedKey;
    QList<std::pair<QByteArray, QByteArray>> headers; // besides Host and Connection
    // For a 2xx answer: `onHead` hears its declared length (-1: none) before any of its
    // body, and `sink` takes the body piece by piece instead of the result. Either one
    // returns empty to go on, otherwise why the answer is refused; that ends the exchange.
    std::function<QString(qint64 declared)> onHead;
    std::function<QString(const QByteArray& piece)> sink;
};

// A GET to a server out on the internet (the release feed, a release, its signature):
// at most 5 redirects, `extraCaFile` trusted besides the system store.
HttpRequest outsideRequest(const QUrl& url, const QString& extraCaFile);

// Sends one HTTP/1.1 request on a connection opened for it alone and closed after it
// ("Connection: close", no proxy): nothing carries over between requests, nothing is
// re-sent, and no request waits for another one's connection. Resolves exactly once: with
// the status (and for a 2xx the complete body, unless `statusOnly`), with a transport
// error, at a time bound, when the body declares or grows past `maxBodyBytes`, when
// `onHead` or `sink` refuses it, or when `owner` is destroyed first. A body is never read
// past its declared length.
Promise<HttpResult> sendRequest(QObject* owner, HttpRequest request);

} // namespace kavrel

#pragma once

#include "core/async.h"

#include <QByteArray>
#include <QString>

#include <chrono>

class QNetworkAccessManager;
class QNetworkRequest;

namespace kavrel {

struct HttpResult {
    int status = 0;   // 0 when no response arrived
    QByteArray body;  // only kept for status 200
    QString error;    // why no response arrived: refused, timed out, too large, cancelled

    // Exactly 200 is success, nothing else of the 2xx family.
    bool ok() const { return error.isEmpty() && status == 200; }
    // What a failure notification appends: the status code, or the error's description.
    QString failure() const { return error.isEmpty() ? QString::number(status) : error; }
};

// Sends one request with an empty body (for POST) and resolves exactly once: with the
// response, with a transport error, at `deadline` over the whole response (the reply is
// aborted: Qt's own transfer time-out only measures inactivity), when the body grows past
// `maxBodyBytes`, or when `network` is destroyed first.
Promise<HttpResult> sendRequest(QNetworkAccessManager& network, const QNetworkRequest& request,
                                const QByteArray& method, std::chrono::milliseconds deadline,
                                qint64 maxBodyBytes);

} // namespace kavrel

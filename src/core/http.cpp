#include "core/http.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace kavrel {

Promise<HttpResult> sendRequest(QNetworkAccessManager& network, const QNetworkRequest& request,
                                const QByteArray& method, std::chrono::milliseconds deadline,
                                qint64 maxBodyBytes)
{
    Promise<HttpResult> result;
    QNetworkReply* reply = method == "GET" ? network.get(request)
                                           : network.sendCustomRequest(request, method, QByteArray());

    // Qt reports every abort alike; remember which one we caused.
    auto abortedBecause = std::make_shared<QString>();
    const auto abortWith = [reply, abortedBecause](const QString& why) {
        if (abortedBecause->isEmpty()) {
            *abortedBecause = why;
            reply->abort();
        }
    };
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer); // a coarse timer may give up 5 % early
    QObject::connect(timer, &QTimer::timeout, reply, [abortWith, deadline] {
        abortWith(QStringLiteral("Timed out after %1 ms").arg(deadline.count()));
    });
    timer->start(deadline);
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [abortWith, maxBodyBytes](qint64 received) {
                         if (received > maxBodyBytes)
                             abortWith(QStringLiteral("Response larger than %1 bytes").arg(maxBodyBytes));
                     });

    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, abortedBecause, result] {
        HttpResult r;
        // Errors below the HTTP-status range are transport failures; a body cut off by
        // one must not pass for a complete answer.
        const auto error = reply->error();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (!abortedBecause->isEmpty()) {
            r.error = *abortedBecause;
        } else if (status == 0 ||
                   (error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied)) {
            r.error = reply->errorString();
        } else {
            r.status = status;
            if (status == 200)
                r.body = reply->readAll();
        }
        reply->deleteLater();
        result.resolve(std::move(r));
    });
    // The reply dies with its network client; whoever waits hears of it.
    QObject::connect(reply, &QObject::destroyed, [result] {
        result.resolve({0, {}, QStringLiteral("Request cancelled")});
    });
    return result;
}

} // namespace kavrel

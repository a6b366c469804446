#pragma once

#include "core/http.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>

class QNetworkAccessManager;

namespace kavrel {

enum class Method { Get, Post };

using ApiResult = HttpResult;

// The one place every Brain API request goes through: URL building, the deadline over
// the whole response, and the status rule. Each send() resolves exactly once, also
// when the deadline passes (the reply is aborted and ignored) or this object is destroyed.
class BrainApi : public QObject {
public:
    explicit BrainApi(QObject* parent = nullptr);

    Promise<ApiResult> send(Method method, const QUrl& url, std::chrono::milliseconds deadline);

    // base + "/" + each segment percent-encoded as exactly one path segment, then
    // the query as it stands.
    static QUrl url(const QString& base, const QStringList& segments, const QString& query = {});

    // Bodies beyond this are refused rather than buffered without bound.
    static constexpr qint64 maxBodyBytes = 64 * 1024 * 1024;

private:
    QNetworkAccessManager* m_network;
};

// Parses a 200 body; nullopt when it is not JSON or its top level is not of the expected kind.
std::optional<nlohmann::json> parseJsonObject(const QByteArray& body);
std::optional<nlohmann::json> parseJsonArray(const QByteArray& body);

} // namespace kavrel

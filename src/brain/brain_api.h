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

namespace kavrel {

enum class Method { Get, Post };
// Whether the caller reads the body, or judges by the status alone (then a 200 is a
// success whatever happens to the body after its head), or judges by the status and reads
// the body when it comes whole (a 200 whose body is cut, too large or late is a success with
// an empty body).
enum class Answer { Body, StatusOnly, StatusAndWholeBody };

using ApiResult = HttpResult;

// The one place every Brain API request goes through: URL building, the deadline over
// the whole response, and the status rule. Each request has a connection of its own (see
// sendRequest()). Each send() resolves exactly once, also when the deadline passes (the
// exchange is dropped and ignored) or this object is destroyed.
class BrainApi : public QObject {
public:
    // The access token goes only to these base URLs (the same scheme, host and port): the
    // Brain API's own addresses.
    explicit BrainApi(const QStringList& tokenAudience = {}, QObject* parent = nullptr);
    // Sends as `other` does now (its token, to its audience), with requests of its own:
    // deleting it ends just those.
    BrainApi(const BrainApi& other, QObject* parent);

    // The token that requests sent from now on carry (as "Authorization: Bearer"); empty:
    // none. The caller checks its form: it is sent as it is.
    void setToken(const QByteArray& token) { m_token = token; }
    // The pin of the paired Brain PC's key (empty: not paired). While one is set, the
    // audience's hosts and ports are spoken to over TLS only (see overTls()), each request
    // accepted only from that key and sent only once it has been seen.
    void setPin(const QByteArray& pin) { m_pin = pin; }
    // A base URL as a paired dashboard uses it: https, at the same host and port.
    static QString overTls(const QString& base);

    Promise<ApiResult> send(Method method, const QUrl& url, std::chrono::milliseconds deadline,
                            Answer answer);

    // base + "/" + each segment as exactly one path segment (every character RFC 3986
    // allows in a segment stays, the rest is percent-encoded), then the query as it stands.
    static QUrl url(const QString& base, const QStringList& segments, const QString& query = {});

    // Bodies beyond this are refused rather than buffered without bound.
    static constexpr qint64 maxBodyBytes = 64 * 1024 * 1024;

private:
    QStringList m_bases;
    QByteArray m_token;
    QByteArray m_pin;
};

// Whether a body may be JSON text before any parser reads it: no JSON text holds a raw NUL,
// and nlohmann's parser takes one for the end of its input, so that "[]\0anything" would read
// as "[]".
inline bool mayBeJsonText(const QByteArray& body) {
    return !body.contains('\0');
}

// Parses a 200 body; nullopt when it is not JSON or its top level is not of the expected kind.
std::optional<nlohmann::json> parseJsonObject(const QByteArray& body);
std::optional<nlohmann::json> parseJsonArray(const QByteArray& body);

} // namespace kavrel

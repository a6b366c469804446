#include "brain/brain_api.h"

#include <algorithm>

namespace kavrel {

namespace {
bool sameHostAndPort(const QUrl& a, const QUrl& b) {
    const auto port = [](const QUrl& url) { return url.port(url.scheme() == u"https" ? 443 : 80); };
    return a.host() == b.host() && port(a) == port(b);
}
} // namespace

BrainApi::BrainApi(const QStringList& tokenAudience, QObject* parent)
    : QObject(parent), m_bases(tokenAudience) {}

BrainApi::BrainApi(const BrainApi& other, QObject* parent)
    : QObject(parent), m_bases(other.m_bases), m_token(other.m_token), m_pin(other.m_pin) {}

QString BrainApi::overTls(const QString& base) {
    QUrl url(base, QUrl::StrictMode);
    if (url.scheme() == u"http") {
        url.setPort(url.port(80)); // the port it named, not https' own
        url.setScheme(QStringLiteral("https"));
    }
    return url.toString();
}

QUrl BrainApi::url(const QString& base, const QStringList& segments, const QString& query) {
    QString text = base;
    for (const QString& segment : segments)
        // pchar = unreserved / pct-encoded / sub-delims / ":" / "@"; the unreserved ones
        // are never encoded.
        text += u'/' + QString::fromLatin1(QUrl::toPercentEncoding(segment, "!$&'()*+,;=:@"));
    if (!query.isEmpty())
        text += u'?' + query;
    return QUrl(text, QUrl::StrictMode);
}

Promise<ApiResult> BrainApi::send(Method method, const QUrl& url,
                                  std::chrono::milliseconds deadline, Answer answer) {
    Promise<ApiResult> result;
    if (!url.isValid()) {
        result.resolve(ApiResult::failed(QStringLiteral("Invalid URL: %1").arg(url.errorString())));
        return result;
    }
    // "." and ".." cannot be percent-encoded away (they are unreserved), and URL
    // normalisation would remove them: a name like ".." would reach another endpoint.
    const QStringList segments = url.path(QUrl::FullyEncoded).split(u'/');
    if (segments.contains(u".") || segments.contains(u"..")) {
        result.resolve(
            ApiResult::failed(QStringLiteral("Invalid path segment in %1").arg(url.path())));
        return result;
    }

    // No redirects followed (one is an answer other than 200), so the token never travels
    // to wherever an answer points; no cookies.
    HttpRequest request;
    request.method = method == Method::Get ? "GET" : "POST";
    request.url = url;
    request.deadline = deadline;
    request.maxBodyBytes = maxBodyBytes;
    request.statusOnly = answer == Answer::StatusOnly;
    request.bodyOptional = answer == Answer::StatusAndWholeBody;
    // Paired, everything sent to the Brain PC's host and port is pinned, so the transport
    // refuses plain HTTP there; unpaired, the token goes only where the bases' scheme
    // goes too.
    const bool audience = std::any_of(m_bases.cbegin(), m_bases.cend(), [&](const QString& base) {
        const QUrl baseUrl(base, QUrl::StrictMode);
        return sameHostAndPort(baseUrl, url) &&
               (!m_pin.isEmpty() || baseUrl.scheme() == url.scheme());
    });
    if (audience) {
        request.pinnedKey = m_pin;
        if (!m_token.isEmpty())
            request.headers.append({"Authorization", "Bearer " + m_token});
    }
    return sendRequest(this, std::move(request));
}

namespace {
// No Brain API answer nests more than a few levels. Copying or comparing a value recurses
// once per level, so a body of a few hundred kilobytes of brackets would overflow the stack.
constexpr int maxJsonDepth = 64;

// Counted on the bytes before parsing: a depth check inside the parser (its callback) made
// reading a week of history about 40 % slower. Exact for valid JSON; an invalid body fails
// to parse at its first fault, before it nests deeper than what was counted up to there.
bool nestsDeeperThan(const QByteArray& body, int limit) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : body) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

std::optional<nlohmann::json> parseJson(const QByteArray& body, nlohmann::json::value_t kind) {
    if (!mayBeJsonText(body) || nestsDeeperThan(body, maxJsonDepth))
        return std::nullopt;
    auto json = nlohmann::json::parse(body.cbegin(), body.cend(), nullptr, false);
    if (json.is_discarded() || json.type() != kind)
        return std::nullopt;
    return json;
}
} // namespace

std::optional<nlohmann::json> parseJsonObject(const QByteArray& body) {
    return parseJson(body, nlohmann::json::value_t::object);
}

std::optional<nlohmann::json> parseJsonArray(const QByteArray& body) {
    return parseJson(body, nlohmann::json::value_t::array);
}

} // namespace kavrel

#include "request_guard.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QUrl>

#include <openssl/crypto.h>

namespace kavrel::brain {

using namespace Qt::StringLiterals;

namespace {

// A literal address (IPv4 in four parts, IPv6 in brackets) or a name the service answers
// to, with or without a port. A page on another name that rebinds it to this machine's
// address still sends its own name, and gets nothing.
bool knownHost(const QByteArray& host, const QStringList& names) {
    static const QRegularExpression form(
        uR"(^(?:\[([0-9A-Fa-f:.]+)\]|([0-9]{1,3}(?:\.[0-9]{1,3}){3})|([A-Za-z0-9.-]+))(?::[0-9]{1,5})?$)"_s);
    const auto match = form.match(QString::fromLatin1(host));
    if (!match.hasMatch())
        return false;
    if (match.hasCaptured(1))
        return QHostAddress(match.captured(1)).protocol() == QAbstractSocket::IPv6Protocol;
    if (match.hasCaptured(2))
        return QHostAddress(match.captured(2)).protocol() == QAbstractSocket::IPv4Protocol;
    const QString name = match.captured(3).toLower();
    return name == u"localhost" || names.contains(name);
}

// Compared as digests of equal length in constant time, so that the answer's timing does
// not tell how much of a guess was right.
bool carriesToken(const QList<QByteArray>& authorization, const QByteArray& token) {
    if (authorization.size() != 1)
        return false;
    const QByteArray value = authorization.first().trimmed();
    if (!value.left(7).toLower().startsWith("bearer "))
        return false;
    const QByteArray given =
        QCryptographicHash::hash(value.mid(7).trimmed(), QCryptographicHash::Sha256);
    const QByteArray wanted = QCryptographicHash::hash(token, QCryptographicHash::Sha256);
    return CRYPTO_memcmp(given.constData(), wanted.constData(), size_t(wanted.size())) == 0;
}

} // namespace

AgentRequest agentRequest(const QByteArray& method, const QByteArray& target,
                          const QHostAddress& client) {
    const qsizetype question = target.indexOf('?');
    QUrl url;
    url.setPath(QString::fromUtf8(question < 0 ? target : target.left(question)),
                QUrl::TolerantMode);
    AgentRequest request{method, url.path(QUrl::PrettyDecoded), {}, client};
    if (question >= 0)
        request.query.setQuery(QString::fromUtf8(target.mid(question + 1)));
    return request;
}

std::optional<Refusal> refusalOf(const RequestRules& rules, const AgentRequest& request) {
    const QList<QByteArray> hosts = request.headers.values("host");
    if (hosts.size() != 1)
        return Refusal{400, "Bad Request", u"not one Host header"_s, {}};
    if (!knownHost(hosts.first(), rules.names))
        return Refusal{421,
                       "Misdirected Request",
                       u"Host %1 is not one of this machine's names"_s.arg(
                           printable(QString::fromLatin1(hosts.first()))),
                       {}};

    // The dashboard sends neither; a browser marks every request of a page with Origin or
    // with where the page came from, even the ones it does not let the page read.
    if (request.headers.contains("origin"))
        return Refusal{403, "Forbidden", u"sent by a web page (Origin)"_s, {}};
    for (const QByteArray& site : request.headers.values("sec-fetch-site")) {
        if (site.trimmed().toLower() != "none")
            return Refusal{403, "Forbidden", u"sent by a web page (Sec-Fetch-Site)"_s, {}};
    }

    // A form posts its fields as text; only a script may send JSON, and only after asking.
    // Judged by the head alone: the routes are chosen before a body is read.
    const QList<QByteArray> types = request.headers.values("content-type");
    const bool json = types.size() == 1 &&
                      types.first().split(';').first().trimmed().toLower() == "application/json";
    const bool body = request.headers.contains("transfer-encoding") ||
                      request.headers.value("content-length", "0").trimmed() != "0";
    if (!json && (!types.isEmpty() || body))
        return Refusal{415, "Unsupported Media Type", u"a body that is not JSON"_s, {}};

    // /health stays open to a probe that shows no token, but a token shown there must be
    // right: a dashboard holding a wrong one learns it as it connects.
    const QList<QByteArray> shown = request.headers.values("authorization");
    const bool openHealth =
        request.method == "GET" && request.path == u"/health" && shown.isEmpty();
    if (!rules.token.isEmpty() && !openHealth && !carriesToken(shown, rules.token))
        return Refusal{401, "Unauthorized", u"no valid token"_s, {{"WWW-Authenticate", "Bearer"}}};
    return std::nullopt;
}

bool headShowsToken(const RequestRules& rules, QByteArrayView head) {
    if (rules.token.isEmpty())
        return true;
    const qsizetype end = head.indexOf(QByteArrayView("\r\n\r\n"));
    QList<QByteArray> shown;
    for (qsizetype at = head.indexOf(QByteArrayView("\r\n")); at >= 0 && at < end;) {
        const qsizetype next = head.indexOf(QByteArrayView("\r\n"), at + 2);
        const QByteArrayView line = head.sliced(at + 2, next - at - 2);
        const qsizetype colon = line.indexOf(':');
        if (colon >= 0 && line.first(colon).compare("authorization", Qt::CaseInsensitive) == 0)
            shown.append(line.sliced(colon + 1).toByteArray());
        at = next;
    }
    return carriesToken(shown, rules.token);
}

} // namespace kavrel::brain

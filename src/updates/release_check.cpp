/*
 * Asks a release feed for its latest release and decides whether one version is newer than
 * another. fetchLatestRelease sends the request and, on status 200, hands the body to
 * readReleaseFeed, which turns it into a Release or an error text. Failures travel as text beside
 * an empty optional rather than as exceptions, so a caller tests the optional before using the
 * release. isNewerVersion needs no feed and works on two version strings alone.
 */
#include "updates/release_check.h"

#include "core/http.h"

#include <QRegularExpression>

#include <nlohmann/json.hpp>

namespace kavrel {

using namespace Qt::StringLiterals;
using nlohmann::json;

namespace {

// A release description is a few kilobytes; a body beyond this is not one.
constexpr qint64 maxFeedBytes = 16 * 1024 * 1024;

// Reads the members of one JSON object, keeping the first type error it meets.
struct MemberReader {
    QString error;

    // A text member; null counts as absent.
    std::optional<QString> text(const json& object, const char* key) {
        // find does not throw on a missing key, and get below runs only after is_string, so a
        // wrong type ends in `error` and not in an exception.
        const auto member = object.find(key);
        if (member == object.end() || member->is_null())
            return std::nullopt;
        if (member->is_string())
            return QString::fromStdString(member->get<std::string>());
        fail(key, "a text");
        return std::nullopt;
    }

    void fail(const char* key, const char* expected) {
        if (error.isEmpty())
            error = u"The release feed's %1 is not %2"_s.arg(QLatin1String(key),
                                                             QLatin1String(expected));
    }
};

// Trims first, then wants the whole piece to be a number: " 12 " gives 12, "-3" gives -3, "4-beta"
// gives 0.
qint64 versionNumber(const QString& piece) {
    static const QRegularExpression integer(u"^[+-]?[0-9]+$"_s);
    const QString trimmed = piece.trimmed();
    if (!integer.match(trimmed).hasMatch())
        return 0;
    bool ok = false;
    const qint64 value = trimmed.toLongLong(&ok);
    return ok ? value : 0; // beyond 64 bits is not a number either
}

} // namespace

QUrl releaseFeedUrl(const QString& host, const QString& owner) {
    return QUrl(u"https://"_s + host + u"/repos/"_s + owner +
                    u"/kavrel-distribution/releases/latest"_s,
                QUrl::StrictMode);
}

ReleaseAnswer readReleaseFeed(const QByteArray& body) {
    // The last argument turns parse exceptions off; malformed input comes back as a discarded
    // value instead.
    const json feed = json::parse(body.cbegin(), body.cend(), nullptr, false);
    if (feed.is_discarded() || !feed.is_object())
        return {std::nullopt, u"The release feed's answer is not a JSON object"_s};

    MemberReader read;
    const std::optional<QString> tag = read.text(feed, "tag_name");
    const std::optional<QString> page = read.text(feed, "html_url");

    bool zipFound = false;
    std::optional<QString> zipAddress;
    const auto assets = feed.find("assets");
    if (assets != feed.end() && !assets->is_null() && !assets->is_array())
        read.fail("assets", "an array");
    else if (assets != feed.end() && assets->is_array()) {
        for (const json& asset : *assets) {
            if (!asset.is_object()) {
                read.fail("asset", "an object");
                break;
            }
            const std::optional<QString> name = read.text(asset, "name");
            const std::optional<QString> address = read.text(asset, "browser_download_url");
            // The flag is kept apart from the address: a first ZIP that has no address still ends
            // the search, and the page is used rather than a later ZIP.
            if (!zipFound && name && name->endsWith(u".zip"_s)) {
                zipFound = true;
                zipAddress = address;
            }
        }
    }
    // One check covers all the reads above, so a wrong type in an asset after the chosen ZIP also
    // rejects the feed.
    if (!read.error.isEmpty())
        return {std::nullopt, read.error};

    Release release;
    if (tag) {
        release.version = *tag;
        const qsizetype v = release.version.indexOf(u'v');
        if (v >= 0)
            release.version.remove(v, 1);
    }
    release.address = zipAddress ? zipAddress : page;
    return {release, {}};
}

bool isNewerVersion(const QString& latest, const QString& current) {
    const QStringList latestPieces = latest.split(u'.');
    const QStringList currentPieces = current.split(u'.');
    // The first differing piece decides: 1.10.0 against 1.9.5 compares 10 with 9 and is newer.
    // value() gives an empty string past the end, so 1.2 equals 1.2.0 and is not newer.
    for (qsizetype i = 0; i < 3; ++i) {
        const qint64 a = versionNumber(latestPieces.value(i));
        const qint64 b = versionNumber(currentPieces.value(i));
        if (a != b)
            return a > b;
    }
    return false;
}

// The parameters taken by value are copied into the coroutine's frame and stay valid across the
// co_await, whatever the caller does with its own.
QCoro::Task<ReleaseAnswer> fetchLatestRelease(QObject* owner, QUrl feed,
                                              std::chrono::milliseconds deadline,
                                              QString extraCaFile) {
    HttpRequest request = outsideRequest(feed, extraCaFile);
    request.deadline = deadline;
    request.maxBodyBytes = maxFeedBytes;
    // GitHub's REST API refuses requests that do not name their client.
    request.headers = {{"User-Agent", "kavrel-admin"}, {"Accept", "application/vnd.github+json"}};
    const HttpResult response = co_await sendRequest(owner, std::move(request));
    if (!response.error.isEmpty())
        co_return ReleaseAnswer{std::nullopt, response.error};
    if (response.status != 200)
        co_return ReleaseAnswer{std::nullopt, u"Exception: Failed to fetch releases: "_s +
                                                  QString::number(response.status)};
    co_return readReleaseFeed(response.body);
}

} // namespace kavrel

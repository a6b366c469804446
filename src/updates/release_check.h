#pragma once

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

namespace kavrel {

// The newest release as the feed describes it.
struct Release {
    QString version;                // tag_name without its first "v"; empty when there is no tag
    std::optional<QString> address; // the first ".zip" asset's address, else the release page
};

// A release, or why there is none (the text that follows "Failed to check for updates: ").
struct ReleaseAnswer {
    std::optional<Release> release;
    QString error;
};

// "https://" + host + "/repos/" + owner + "/kavrel-distribution/releases/latest"
QUrl releaseFeedUrl(const QString& host, const QString& owner);

// Reads the body of a 200 answer. Pure: no I/O, any bytes give an answer.
ReleaseAnswer readReleaseFeed(const QByteArray& body);

// Compares the first three dot-separated pieces as decimal integers (blanks and a sign
// allowed; anything else, and a missing piece, counts as 0). True when `latest` is larger.
bool isNewerVersion(const QString& latest, const QString& current);

// GET of the feed over TLS (system CAs, plus `extraCaFile` when set) on a connection of its
// own, at most 5 redirects and none to plain HTTP, `deadline` over the whole response.
// Ends with an answer in every case, also when `owner` is destroyed first.
QCoro::Task<ReleaseAnswer> fetchLatestRelease(QObject* owner, QUrl feed,
                                              std::chrono::milliseconds deadline,
                                              QString extraCaFile);

} // namespace kavrel

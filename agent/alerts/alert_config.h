#pragma once

#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <map>
#include <optional>

namespace kavrel::brain {

// A reading that must stay at or over `limit` for `duration` to fire.
struct ThresholdRule {
    double limit = 0;
    std::chrono::seconds duration{0};
};

// The local time of day quiet hours run between; `end` before `start` crosses midnight.
struct QuietHours {
    int start = 0; // minutes after midnight
    int end = 0;
};

// The owner's alert rules and where notifications go; every rule is off until the config
// names it.
struct AlertConfig {
    std::optional<ThresholdRule> cpu;
    std::optional<ThresholdRule> ram;
    std::optional<ThresholdRule> temperature;
    std::optional<ThresholdRule> gpuTemperature;
    std::optional<ThresholdRule> disk;
    QStringList services;
    std::chrono::seconds servicesFor{60};
    QStringList containers;
    bool allContainers = false;
    bool reboot = false;
    std::optional<QuietHours> quietHours;

    QUrl ntfy;
    QUrl gotify;
    QString gotifyTokenFile;
    QByteArray gotifyToken;
    QUrl webhook;
    QUrl heartbeat;

    bool anyChannel() const { return !ntfy.isEmpty() || !gotify.isEmpty() || !webhook.isEmpty(); }
    // The rule names (as events carry them) the config turns on.
    QStringList rules() const;
};

// "30s", "5m", "1h": a whole number of seconds, minutes or hours, from a second to a day.
std::optional<std::chrono::seconds> parseDuration(const QString& text);

// What a Gotify application token may be: letters, digits, ".", "_" and "-".
bool isGotifyToken(const QByteArray& token);

// The config keys of alerts, each with its reader: what it stores, or why the value does not
// read. (notify_gotify_token_file is the config's own, beside token_file.)
using AlertReader = std::function<std::optional<QString>(const QString& value, AlertConfig&)>;
const std::map<QString, AlertReader>& alertReaders();
// Rules between keys: a Gotify URL needs its token file and the other way round.
std::optional<QString> alertConfigProblem(const AlertConfig& config);

} // namespace kavrel::brain

#include "alerts/alert_config.h"

#include "config.h"

#include <QRegularExpression>

namespace kavrel::brain {

using namespace Qt::StringLiterals;

QStringList AlertConfig::rules() const {
    QStringList names;
    const std::pair<const char*, bool> all[] = {
        {"cpu", cpu.has_value()},
        {"ram", ram.has_value()},
        {"temperature", temperature.has_value()},
        {"gpu_temperature", gpuTemperature.has_value()},
        {"disk", disk.has_value()},
        {"service", !services.isEmpty()},
        {"container", allContainers || !containers.isEmpty()},
        {"reboot", reboot},
    };
    for (const auto& [name, on] : all)
        if (on)
            names.append(QString::fromLatin1(name));
    return names;
}

bool isGotifyToken(const QByteArray& token) {
    static const QRegularExpression form(u"^[A-Za-z0-9._-]{1,256}$"_s);
    return form.match(QString::fromLatin1(token)).hasMatch();
}

std::optional<std::chrono::seconds> parseDuration(const QString& text) {
    static const QRegularExpression form(u"^([0-9]{1,6})([smh])$"_s);
    const auto match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const qint64 unit = match.captured(2) == u"s" ? 1 : match.captured(2) == u"m" ? 60 : 3600;
    const qint64 seconds = match.captured(1).toLongLong() * unit;
    if (seconds < 1 || seconds > 24 * 3600)
        return std::nullopt;
    return std::chrono::seconds(seconds);
}

namespace {

using Rule = std::optional<ThresholdRule> AlertConfig::*;

AlertReader thresholdReader(Rule rule, double most, const char* unit) {
    return [rule, most, unit](const QString& value, AlertConfig& config) -> std::optional<QString> {
        static const QRegularExpression form(u"^([0-9]+(?:\\.[0-9]+)?)\\s+for\\s+(\\S+)$"_s);
        const auto match = form.match(value);
        const double limit = match.captured(1).toDouble();
        const auto duration = parseDuration(match.captured(2));
        if (!match.hasMatch() || !duration || !(limit > 0 && limit <= most))
            return u"expected \"<%1> for <duration>\" such as \"90 for 5m\": %1 above 0 and at "
                   u"most %2, a duration of 1s to 24h as 30s, 5m or 1h"_s.arg(
                       QString::fromUtf8(unit), QString::number(most));
        config.*rule = ThresholdRule{limit, *duration};
        return std::nullopt;
    };
}

std::optional<QString> readUrl(const QString& value, QUrl& url) {
    const QUrl read(value, QUrl::StrictMode);
    if (!read.isValid() || (read.scheme() != u"http" && read.scheme() != u"https") ||
        read.host().isEmpty() || !read.userInfo().isEmpty() || read.hasFragment())
        return u"expected an http:// or https:// URL without user name or fragment"_s;
    url = read;
    return std::nullopt;
}

AlertReader urlReader(QUrl AlertConfig::*member) {
    return [member](const QString& value, AlertConfig& config) {
        return readUrl(value, config.*member);
    };
}

std::optional<QString> readQuietHours(const QString& value, AlertConfig& config) {
    static const QRegularExpression form(
        u"^([01][0-9]|2[0-3]):([0-5][0-9])-([01][0-9]|2[0-3]):([0-5][0-9])$"_s);
    const auto match = form.match(value);
    if (!match.hasMatch())
        return u"expected HH:MM-HH:MM in local time, such as 23:00-07:00"_s;
    const QuietHours hours{match.captured(1).toInt() * 60 + match.captured(2).toInt(),
                           match.captured(3).toInt() * 60 + match.captured(4).toInt()};
    if (hours.start == hours.end)
        return u"the quiet hours start and end at the same time"_s;
    config.quietHours = hours;
    return std::nullopt;
}

} // namespace

const std::map<QString, AlertReader>& alertReaders() {
    static const std::map<QString, AlertReader> table{
        {u"alert_cpu"_s, thresholdReader(&AlertConfig::cpu, 100, "percent")},
        {u"alert_ram"_s, thresholdReader(&AlertConfig::ram, 100, "percent")},
        {u"alert_temperature"_s, thresholdReader(&AlertConfig::temperature, 150, "°C")},
        {u"alert_gpu_temperature"_s, thresholdReader(&AlertConfig::gpuTemperature, 150, "°C")},
        {u"alert_disk"_s, thresholdReader(&AlertConfig::disk, 100, "percent")},
        {u"alert_services"_s,
         [](const QString& value, AlertConfig& config) {
             return readServiceNames(value, config.services);
         }},
        {u"alert_services_for"_s,
         [](const QString& value, AlertConfig& config) -> std::optional<QString> {
             const auto duration = parseDuration(value);
             if (!duration)
                 return u"expected a duration of 1s to 24h such as 30s, 5m or 1h"_s;
             config.servicesFor = *duration;
             return std::nullopt;
         }},
        {u"alert_containers"_s,
         [](const QString& value, AlertConfig& config) {
             return readContainerNames(value, config.containers, config.allContainers);
         }},
        {u"alert_reboot"_s,
         [](const QString& value, AlertConfig& config) -> std::optional<QString> {
             if (value != u"on" && value != u"off")
                 return u"expected on or off"_s;
             config.reboot = value == u"on";
             return std::nullopt;
         }},
        {u"quiet_hours"_s, readQuietHours},
        {u"notify_ntfy"_s, urlReader(&AlertConfig::ntfy)},
        {u"notify_gotify"_s, urlReader(&AlertConfig::gotify)},
        {u"notify_webhook"_s, urlReader(&AlertConfig::webhook)},
        {u"heartbeat_url"_s, urlReader(&AlertConfig::heartbeat)},
    };
    return table;
}

std::optional<QString> alertConfigProblem(const AlertConfig& config) {
    if (config.gotify.isEmpty() != config.gotifyTokenFile.isEmpty())
        return u"notify_gotify and notify_gotify_token_file go together: set both or neither"_s;
    return std::nullopt;
}

} // namespace kavrel::brain

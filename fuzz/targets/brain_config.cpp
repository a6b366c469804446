// kavrel-brain's config file, its alert lines among the others, read without the files it
// names (no keepers: paths only), as the owner's commands (pair, token rotate) read it.
#include "config.h"
#include "fuzz_support.h"

#include <cmath>

using namespace kavrel::brain;

namespace {

bool plainName(const QString& name) {
    return !name.isEmpty() && !name.startsWith(u'-') && !name.contains(u'/') &&
           std::none_of(name.begin(), name.end(),
                        [](QChar c) { return c.isSpace() || !c.isPrint(); });
}

bool plainNames(const QStringList& names) {
    return std::all_of(names.begin(), names.end(), plainName);
}

bool duration(std::chrono::seconds span) {
    return span.count() >= 1 && span.count() <= 24 * 3600;
}

bool rule(const std::optional<ThresholdRule>& threshold, double most) {
    return !threshold || (std::isfinite(threshold->limit) && threshold->limit > 0 &&
                          threshold->limit <= most && duration(threshold->duration));
}

bool receiver(const QUrl& url) {
    return url.isEmpty() ||
           (url.isValid() && (url.scheme() == u"http" || url.scheme() == u"https") &&
            !url.host().isEmpty() && url.userInfo().isEmpty());
}

} // namespace

// A config either names the line it stops at, or holds only values in their ranges.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto read = parseConfig(kavrel::fuzz::bytesOf(data, size), std::nullopt);
    if (const auto* error = std::get_if<ConfigError>(&read)) {
        KAVREL_FUZZ_EXPECT(!error->message.isEmpty());
        return 0;
    }
    const AgentConfig& config = std::get<AgentConfig>(read);
    KAVREL_FUZZ_EXPECT(!config.listenAddress.isNull() && config.listenPort >= 1);
    KAVREL_FUZZ_EXPECT(!config.allow.isEmpty());
    for (const Subnet& subnet : config.allow)
        KAVREL_FUZZ_EXPECT(
            !subnet.first.isNull() && subnet.second >= 0 &&
            subnet.second <= (subnet.first.protocol() == QAbstractSocket::IPv6Protocol ? 128 : 32));
    KAVREL_FUZZ_EXPECT(config.sampleInterval.count() >= 1 && config.sampleInterval.count() <= 3600);
    KAVREL_FUZZ_EXPECT(config.cpuThreshold > 0 && config.cpuThreshold <= 100);
    for (const QString* path : {&config.database, &config.control.dockerSocket})
        KAVREL_FUZZ_EXPECT(path->startsWith(u'/'));
    KAVREL_FUZZ_EXPECT(config.tokenFile.isEmpty() || config.tokenFile.startsWith(u'/'));
    KAVREL_FUZZ_EXPECT(config.token.isEmpty() && !config.serverTls);
    KAVREL_FUZZ_EXPECT(plainNames(config.control.services) &&
                       plainNames(config.control.containers));
    KAVREL_FUZZ_EXPECT(plainNames(config.names));
    // Control open to other machines only behind a token.
    const bool control = !config.control.services.isEmpty() ||
                         !config.control.containers.isEmpty() || config.control.allContainers ||
                         config.control.power;
    KAVREL_FUZZ_EXPECT(!control || config.listenAddress.isLoopback() ||
                       !config.tokenFile.isEmpty());

    const AlertConfig& alerts = config.alerts;
    KAVREL_FUZZ_EXPECT(rule(alerts.cpu, 100) && rule(alerts.ram, 100) && rule(alerts.disk, 100) &&
                       rule(alerts.temperature, 150) && rule(alerts.gpuTemperature, 150));
    KAVREL_FUZZ_EXPECT(duration(alerts.servicesFor));
    KAVREL_FUZZ_EXPECT(plainNames(alerts.services) && plainNames(alerts.containers));
    if (alerts.quietHours) {
        const QuietHours& quiet = *alerts.quietHours;
        KAVREL_FUZZ_EXPECT(quiet.start >= 0 && quiet.start < 24 * 60 && quiet.end >= 0 &&
                           quiet.end < 24 * 60 && quiet.start != quiet.end);
    }
    for (const QUrl* url : {&alerts.ntfy, &alerts.gotify, &alerts.webhook, &alerts.heartbeat})
        KAVREL_FUZZ_EXPECT(receiver(*url));
    KAVREL_FUZZ_EXPECT(alerts.gotify.isEmpty() == alerts.gotifyTokenFile.isEmpty());
    return 0;
}

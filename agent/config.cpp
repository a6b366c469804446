#include "config.h"

#include "control/systemd_units.h"

#include <QFile>
#include <QHostInfo>
#include <QRegularExpression>

#include <functional>
#include <map>
#include <optional>
#include <set>

namespace kavrel::brain {

bool isAllowed(const QList<Subnet>& allow, const QHostAddress& client) {
    bool mapped = false;
    const quint32 v4 = client.toIPv4Address(&mapped);
    const QHostAddress address = mapped ? QHostAddress(v4) : client;
    for (const Subnet& subnet : allow) {
        if (address.isInSubnet(subnet))
            return true;
    }
    return false;
}

QStringList defaultHostNames() {
    const QString host = QHostInfo::localHostName().toLower();
    return {host, host + QStringLiteral(".local")};
}

namespace {

// A value's reader: stores what it read into the config, or gives the reason it does not read.
using Reader = std::function<std::optional<QString>(const QString& value, AgentConfig& config)>;

QStringList listOf(const QString& value) {
    QStringList items;
    for (const QString& item : value.split(u',', Qt::SkipEmptyParts)) {
        if (!item.trimmed().isEmpty())
            items.append(item.trimmed());
    }
    return items;
}

std::optional<QString> readListen(const QString& value, AgentConfig& config) {
    // host:port, with an IPv6 host in brackets.
    static const QRegularExpression form(
        QStringLiteral(R"(^(?:\[([0-9A-Fa-f:.]+)\]|([0-9.]+)):([0-9]{1,5})$)"));
    const auto match = form.match(value);
    const QHostAddress address(match.captured(1).isEmpty() ? match.captured(2) : match.captured(1));
    const int port = match.captured(3).toInt();
    if (!match.hasMatch() || address.isNull() || port < 1 || port > 65535)
        return QStringLiteral("expected an address and port such as 127.0.0.1:8080 or [::1]:8080");
    config.listenAddress = address;
    config.listenPort = quint16(port);
    return std::nullopt;
}

std::optional<QString> readAllow(const QString& value, AgentConfig& config) {
    config.allow.clear();
    for (const QString& item : listOf(value)) {
        const Subnet subnet = QHostAddress::parseSubnet(item);
        if (subnet.first.isNull())
            return QStringLiteral("\"%1\" is not a network such as 192.168.1.0/24 or an address")
                .arg(item);
        config.allow.append(subnet);
    }
    if (config.allow.isEmpty())
        return QStringLiteral("expected at least one network");
    return std::nullopt;
}

std::optional<QString> readDatabase(const QString& value, AgentConfig& config) {
    if (!value.startsWith(u'/'))
        return QStringLiteral("expected an absolute path");
    config.database = value;
    return std::nullopt;
}

std::optional<QString> readInterval(const QString& value, AgentConfig& config) {
    bool ok = false;
    const int seconds = value.toInt(&ok);
    if (!ok || seconds < 1 || seconds > 3600)
        return QStringLiteral("expected whole seconds from 1 to 3600");
    config.sampleInterval = std::chrono::seconds(seconds);
    return std::nullopt;
}

std::optional<QString> readThreshold(const QString& value, AgentConfig& config) {
    bool ok = false;
    const double percent = value.toDouble(&ok);
    if (!ok || !(percent > 0 && percent <= 100))
        return QStringLiteral("expected a percentage above 0 and at most 100");
    config.cpuThreshold = percent;
    return std::nullopt;
}

// Names the control routes may act on: plain characters only, so that a name can never
// be read as an option or a path by whatever it is handed to.
std::optional<QString> readNames(const QString& value, QStringList& names,
                                 const QRegularExpression& form) {
    names = listOf(value);
    for (const QString& name : std::as_const(names)) {
        if (!form.match(name).hasMatch())
            return QStringLiteral("\"%1\" is not a valid name").arg(name);
    }
    return std::nullopt;
}

std::optional<QString> readServices(const QString& value, AgentConfig& config) {
    return readServiceNames(value, config.control.services);
}

std::optional<QString> readContainers(const QString& value, AgentConfig& config) {
    return readContainerNames(value, config.control.containers, config.control.allContainers);
}

std::optional<QString> readDockerSocket(const QString& value, AgentConfig& config) {
    if (!value.startsWith(u'/'))
        return QStringLiteral("expected an absolute path");
    config.control.dockerSocket = value;
    return std::nullopt;
}

std::optional<QString> readPower(const QString& value, AgentConfig& config) {
    if (value != u"on" && value != u"off")
        return QStringLiteral("expected on or off");
    config.control.power = value == u"on";
    return std::nullopt;
}

// The token is read once, at start: a token file that cannot serve stops the service rather
// than leave it open or locked.
std::optional<QString> readTokenFile(const QString& value, AgentConfig& config) {
    if (!value.startsWith(u'/'))
        return QStringLiteral("expected an absolute path");
    QFile file(value);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read the token file %1: %2").arg(value, file.errorString());
    const QByteArray token = file.read(4096).trimmed();
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{32,}$"));
    if (token.isEmpty())
        return QStringLiteral("the token file %1 is empty").arg(value);
    if (!hex.match(QString::fromLatin1(token)).hasMatch())
        return QStringLiteral("the token file %1 does not hold a token of at least 32 hex digits")
            .arg(value);
    config.tokenFile = value;
    config.token = token;
    return std::nullopt;
}

std::optional<QString> readHostNames(const QString& value, AgentConfig& config) {
    static const QRegularExpression name(QStringLiteral(R"(^[A-Za-z0-9][A-Za-z0-9.-]{0,252}$)"));
    if (const auto problem = readNames(value, config.names, name))
        return problem;
    for (QString& item : config.names)
        item = item.toLower();
    return std::nullopt;
}

// Control reachable from other machines with no token would let anyone on the network
// (or a page any of them opens) drive this one.
std::optional<QString> exposedControl(const AgentConfig& config) {
    const ControlConfig& control = config.control;
    const bool open = !control.services.isEmpty() || !control.containers.isEmpty() ||
                      control.allContainers || control.power;
    if (!open || config.listenAddress.isLoopback() || !config.token.isEmpty())
        return std::nullopt;
    return QStringLiteral("services, containers or power are open to control on %1, which other "
                          "machines can reach, without token_file: set token_file (or listen on "
                          "127.0.0.1)")
        .arg(config.listenAddress.toString());
}

const std::map<QString, Reader>& readers() {
    static const std::map<QString, Reader> table{
        {QStringLiteral("listen"), readListen},
        {QStringLiteral("allow"), readAllow},
        {QStringLiteral("database"), readDatabase},
        {QStringLiteral("sample_interval"), readInterval},
        {QStringLiteral("cpu_threshold"), readThreshold},
        {QStringLiteral("services"), readServices},
        {QStringLiteral("containers"), readContainers},
        {QStringLiteral("docker_socket"), readDockerSocket},
        {QStringLiteral("power"), readPower},
        {QStringLiteral("token_file"), readTokenFile},
        {QStringLiteral("names"), readHostNames},
    };
    static const std::map<QString, Reader> withAlerts = [] {
        std::map<QString, Reader> all = table;
        for (const auto& [key, reader] : alertReaders())
            all.emplace(key, [read = reader](const QString& value, AgentConfig& config) {
                return read(value, config.alerts);
            });
        return all;
    }();
    return withAlerts;
}

} // namespace

std::optional<QString> readServiceNames(const QString& value, QStringList& names) {
    static const QRegularExpression unit(
        QStringLiteral(R"(^[A-Za-z0-9_][A-Za-z0-9:_.@\\-]{0,254}$)"));
    if (const auto problem = readNames(value, names, unit))
        return problem;
    for (const QString& name : std::as_const(names))
        if (const auto problem = serviceProblem(name))
            return problem;
    return std::nullopt;
}

std::optional<QString> readContainerNames(const QString& value, QStringList& names, bool& all) {
    all = value == u"*";
    if (all) {
        names.clear();
        return std::nullopt;
    }
    static const QRegularExpression container(
        QStringLiteral(R"(^[A-Za-z0-9][A-Za-z0-9_.-]{0,127}$)"));
    return readNames(value, names, container);
}

std::variant<AgentConfig, ConfigError> parseConfig(const QByteArray& text) {
    AgentConfig config;
    std::set<QString> seen;
    const QList<QByteArray> lines = text.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const auto fail = [&](const QString& what) {
            return ConfigError{QStringLiteral("line %1: %2").arg(i + 1).arg(what)};
        };
        const QString line = QString::fromUtf8(lines.at(i)).trimmed();
        if (line.isEmpty() || line.startsWith(u'#') || line.startsWith(u';') ||
            line == u"[kavrel-brain]")
            continue;
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0)
            return fail(QStringLiteral("expected \"key = value\""));
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        const auto reader = readers().find(key);
        if (reader == readers().end())
            return fail(QStringLiteral("unknown key \"%1\"").arg(key));
        if (!seen.insert(key).second)
            return fail(QStringLiteral("\"%1\" is given twice").arg(key));
        if (const auto problem = reader->second(value, config))
            return fail(QStringLiteral("%1: %2").arg(key, *problem));
    }
    if (const auto problem = exposedControl(config))
        return ConfigError{*problem};
    if (const auto problem = alertConfigProblem(config.alerts))
        return ConfigError{*problem};
    return config;
}

std::variant<AgentConfig, ConfigError> loadConfig(const QString& path) {
    QFile file(path);
    // A config is a few hundred bytes; anything far larger is not one.
    constexpr qint64 limit = 64 * 1024;
    if (!file.open(QIODevice::ReadOnly))
        return ConfigError{QStringLiteral("%1: %2").arg(path, file.errorString())};
    if (file.size() > limit)
        return ConfigError{QStringLiteral("%1: larger than %2 bytes").arg(path).arg(limit)};
    std::variant<AgentConfig, ConfigError> result = parseConfig(file.read(limit));
    if (auto* error = std::get_if<ConfigError>(&result))
        error->message.prepend(path + QStringLiteral(": "));
    return result;
}

} // namespace kavrel::brain

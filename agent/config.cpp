#include "config.h"

#include "control/systemd_units.h"

#include "brain_token.h"

#include <QHostInfo>
#include <QRegularExpression>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include <unistd.h>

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

// Lower case, as readHostNames stores its names: a machine called Tower gives "tower" and
// "tower.local".
QStringList defaultHostNames() {
    const QString host = QHostInfo::localHostName().toLower();
    return {host, host + QStringLiteral(".local")};
}

namespace {

// A value's reader: stores what it read into the config, or gives the reason it does not read.
using Reader = std::function<std::optional<QString>(const QString& value, AgentConfig& config)>;

QStringList listOf(const QString& value) {
    QStringList items;
    // SkipEmptyParts drops the part between two adjacent commas, the check below one that holds
    // only spaces: "a, ,b," gives "a" and "b".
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
    // Five digits can go up to 99999, so the range is checked before the cast to quint16, which
    // would wrap. Port 0 is refused as well.
    if (!match.hasMatch() || address.isNull() || port < 1 || port > 65535)
        return QStringLiteral("expected an address and port such as 127.0.0.1:8080 or [::1]:8080");
    config.listenAddress = address;
    config.listenPort = quint16(port);
    return std::nullopt;
}

std::optional<QString> readAllow(const QString& value, AgentConfig& config) {
    // The networks given replace those the config started with, rather than adding to them.
    config.allow.clear();
    for (const QString& item : listOf(value)) {
        const Subnet subnet = QHostAddress::parseSubnet(item);
        if (subnet.first.isNull())
            return QStringLiteral("\"%1\" is not a network such as 192.168.1.0/24 or an address")
                .arg(item);
        config.allow.append(subnet);
    }
    // A value such as "," has no items and would leave a list that lets nobody in.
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
    // toInt takes the whole text or fails, so "1.5" and "60s" are refused rather than cut short.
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
    // An empty value leaves an empty list and is no error: "services =" opens nothing.
    names = listOf(value);
    for (const QString& name : std::as_const(names)) {
        // match() looks for the form anywhere in the name, so each form passed in must be anchored
        // with ^ and $.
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

// Only the form of the path is checked; whether a socket exists there is not looked at when the
// config is read.
std::optional<QString> readDockerSocket(const QString& value, AgentConfig& config) {
    if (!value.startsWith(u'/'))
        return QStringLiteral("expected an absolute path");
    config.control.dockerSocket = value;
    return std::nullopt;
}

std::optional<QString> readSwitch(const QString& value, bool& on) {
    if (value != u"on" && value != u"off")
        return QStringLiteral("expected on or off");
    on = value == u"on";
    return std::nullopt;
}

std::optional<QString> readPath(const QString& value, QString& path) {
    if (!value.startsWith(u'/'))
        return QStringLiteral("expected an absolute path");
    path = value;
    return std::nullopt;
}

std::optional<QString> readTokenFile(const QString& value, AgentConfig& config,
                                     const std::optional<TokenKeepers>& keepers) {
    if (!value.startsWith(u'/'))
        return QStringLiteral("expected an absolute path");
    config.tokenFile = value;
    if (!keepers)
        return std::nullopt;
    auto token = readServiceToken(value, *keepers);
    if (const QString* problem = std::get_if<QString>(&token))
        return *problem;
    config.token = std::get<QByteArray>(token);
    return std::nullopt;
}

std::optional<QString> readHostNames(const QString& value, AgentConfig& config) {
    // The form has no colon, so a name is given without a port.
    static const QRegularExpression name(QStringLiteral(R"(^[A-Za-z0-9][A-Za-z0-9.-]{0,252}$)"));
    if (const auto problem = readNames(value, config.names, name))
        return problem;
    // Host names do not depend on case, so they are kept in one form.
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
    if (!open || config.listenAddress.isLoopback() || !config.tokenFile.isEmpty())
        return std::nullopt;
    return QStringLiteral("services, containers or power are open to control on %1, which other "
                          "machines can reach, without token_file: set token_file (or listen on "
                          "127.0.0.1)")
        .arg(config.listenAddress.toString());
}

// A listen address whose clients no allowed network can hold would have every client closed
// as it connects, with nothing said to the owner but refusal lines. A loopback address is
// reached from itself; another one, or a wildcard of one family, from its own family; "::"
// takes both families' clients.
std::optional<QString> unreachableListen(const AgentConfig& config) {
    const QHostAddress& listen = config.listenAddress;
    const bool v6 = listen.protocol() == QAbstractSocket::IPv6Protocol;
    bool reachable = false;
    if (listen == QHostAddress(QHostAddress::AnyIPv6))
        reachable = true;
    else if (listen.isLoopback())
        reachable = isAllowed(config.allow, listen);
    else
        reachable = std::any_of(config.allow.begin(), config.allow.end(), [&](const Subnet& s) {
            return (s.first.protocol() == QAbstractSocket::IPv6Protocol) == v6;
        });
    if (reachable)
        return std::nullopt;
    QStringList networks;
    for (const Subnet& subnet : config.allow)
        networks.append(QStringLiteral("%1/%2").arg(subnet.first.toString()).arg(subnet.second));
    return QStringLiteral("listen = %1 takes clients that no network of allow (%2) holds, so every "
                          "client would be closed: add %3 to allow")
        .arg(v6 ? u'[' + listen.toString() + u']' : listen.toString(),
             networks.join(QStringLiteral(", ")),
             listen.isLoopback() ? listen.toString()
             : v6                ? QStringLiteral("the IPv6 networks of the clients")
                                 : QStringLiteral("the IPv4 networks of the clients"));
}

std::map<QString, Reader> readers(const std::optional<TokenKeepers>& keepers) {
    std::map<QString, Reader> table{
        {QStringLiteral("listen"), readListen},
        {QStringLiteral("allow"), readAllow},
        {QStringLiteral("database"), readDatabase},
        {QStringLiteral("sample_interval"), readInterval},
        {QStringLiteral("cpu_threshold"), readThreshold},
        {QStringLiteral("services"), readServices},
        {QStringLiteral("containers"), readContainers},
        {QStringLiteral("docker_socket"), readDockerSocket},
        {QStringLiteral("power"),
         [](const QString& value, AgentConfig& config) {
             return readSwitch(value, config.control.power);
         }},
        {QStringLiteral("tls"),
         [](const QString& value, AgentConfig& config) { return readSwitch(value, config.tls); }},
        {QStringLiteral("tls_cert"),
         [](const QString& value, AgentConfig& config) {
             return readPath(value, config.tlsCertificate);
         }},
        {QStringLiteral("tls_key"),
         [](const QString& value, AgentConfig& config) { return readPath(value, config.tlsKey); }},
        {QStringLiteral("token_file"),
         [&keepers](const QString& value, AgentConfig& config) {
             return readTokenFile(value, config, keepers);
         }},
        {QStringLiteral("names"), readHostNames},
        {QStringLiteral("notify_gotify_token_file"),
         [&keepers](const QString& value, AgentConfig& config) {
             return readGotifyTokenFile(value, config.alerts, keepers);
         }},
    };
    for (const auto& [key, reader] : alertReaders())
        table.emplace(key, [read = reader](const QString& value, AgentConfig& config) {
            return read(value, config.alerts);
        });
    return table;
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

std::variant<AgentConfig, ConfigError> parseConfig(const QByteArray& text,
                                                   const std::optional<TokenKeepers>& keepers) {
    const std::map<QString, Reader> table = readers(keepers);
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
        // What a value is handed to may stop at a NUL (Qt's address parser, the C library's
        // paths) and silently drop the rest; no value of a key holds one or any other.
        if (std::any_of(line.begin(), line.end(),
                        [](QChar c) { return c.category() == QChar::Other_Control && c != u'\t'; }))
            return fail(QStringLiteral("holds a control character"));
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0)
            return fail(QStringLiteral("expected \"key = value\""));
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        const auto reader = table.find(key);
        if (reader == table.end())
            return fail(QStringLiteral("unknown key \"%1\"").arg(key));
        if (!seen.insert(key).second)
            return fail(QStringLiteral("\"%1\" is given twice").arg(key));
        if (const auto problem = reader->second(value, config))
            return fail(QStringLiteral("%1: %2").arg(key, *problem));
    }
    for (const auto& problem :
         {exposedControl(config), unreachableListen(config), alertConfigProblem(config.alerts)}) {
        if (problem)
            return ConfigError{*problem};
    }
    if (config.tls && (config.tlsCertificate.isEmpty() || config.tlsKey.isEmpty()))
        return ConfigError{QStringLiteral("tls = on needs tls_cert and tls_key")};
    if (config.tls && keepers) {
        auto tls = readServiceTls(config, *keepers);
        if (const QString* problem = std::get_if<QString>(&tls))
            return ConfigError{*problem};
        config.serverTls = std::get<std::shared_ptr<const ServerTls>>(std::move(tls));
    }
    return config;
}

std::variant<AgentConfig, ConfigError> loadConfig(const QString& path,
                                                  const std::optional<TokenKeepers>& keepers) {
    // A config is a few hundred bytes; anything far larger is not one.
    const auto text = readRegularFile(path, 64 * 1024);
    if (const QString* problem = std::get_if<QString>(&text))
        return ConfigError{QStringLiteral("%1: %2").arg(path, *problem)};
    std::variant<AgentConfig, ConfigError> result =
        parseConfig(std::get<QByteArray>(text), keepers);
    if (auto* error = std::get_if<ConfigError>(&result))
        error->message.prepend(path + QStringLiteral(": "));
    return result;
}

TokenKeepers serviceKeepers() {
    return {geteuid(), true, getegid()};
}

namespace {

// What the service makes of a secret's file (its token, a receiver's): the secret, or why it
// refuses it, naming the file as `what`.
std::variant<QByteArray, QString> judged(const BrainToken& token, const QString& path,
                                         const QString& what, const QString& expected) {
    const auto refused = [&](const QString& why) {
        return QStringLiteral("%1 %2 %3").arg(what, path, why);
    };
    switch (token.problem) {
    case BrainToken::Problem::None:
        return token.value;
    case BrainToken::Problem::Absent:
        return refused(QStringLiteral("does not exist"));
    case BrainToken::Problem::OpenToOthers:
        return refused(QStringLiteral("may be read by other users: make it root's, of the "
                                      "service's group, mode 0640 (chmod o-r)"));
    case BrainToken::Problem::NotOwned:
        return refused(QStringLiteral("belongs to a user other than root or the service's"));
    case BrainToken::Problem::NotRegular:
        return refused(QStringLiteral("is not a regular file"));
    case BrainToken::Problem::Malformed:
        return refused(QStringLiteral("does not hold %1").arg(expected));
    case BrainToken::Problem::Unreadable:
        break;
    }
    return refused(QStringLiteral("cannot be read: %1").arg(token.detail));
}

} // namespace

std::variant<QByteArray, QString> readServiceToken(const QString& path,
                                                   const TokenKeepers& keepers) {
    return judged(readBrainToken(path, keepers), path, QStringLiteral("the token file"),
                  QStringLiteral("a token of 64 hex digits (and nothing else)"));
}

std::variant<std::shared_ptr<const ServerTls>, QString>
readServiceTls(const AgentConfig& config, const TokenKeepers& keepers) {
    const auto certificate = readRegularFile(config.tlsCertificate, 64 * 1024);
    if (const QString* problem = std::get_if<QString>(&certificate))
        return QStringLiteral("the certificate %1: %2").arg(config.tlsCertificate, *problem);
    auto key = judged(readSecretFile(config.tlsKey, keepers, ServerTls::isPrivateKey),
                      config.tlsKey, QStringLiteral("the key file"),
                      QStringLiteral("a PEM private key (sudo kavrel-brain tls renew makes one)"));
    if (const QString* problem = std::get_if<QString>(&key))
        return *problem;
    auto tls = ServerTls::make(std::get<QByteArray>(certificate), std::get<QByteArray>(key));
    if (const QString* problem = std::get_if<QString>(&tls))
        return QStringLiteral("the certificate %1 %2").arg(config.tlsCertificate, *problem);
    return tls;
}

std::optional<QString> clearTextWarning(const AgentConfig& config) {
    if (config.tls || config.listenAddress.isLoopback())
        return std::nullopt;
    return QStringLiteral("tls = off on %1, which other machines reach: %2 the network in the "
                          "clear, for anyone on it to read (set tls = on)")
        .arg(config.listenAddress.toString(),
             config.tokenFile.isEmpty() ? QStringLiteral("every answer crosses")
                                        : QStringLiteral("the token and every answer cross"));
}

std::optional<QString> readGotifyTokenFile(const QString& value, AlertConfig& alerts,
                                           const std::optional<TokenKeepers>& keepers) {
    if (!value.startsWith(u'/'))
        return QStringLiteral("expected an absolute path");
    alerts.gotifyTokenFile = value;
    if (!keepers)
        return std::nullopt;
    auto token = judged(readSecretFile(value, *keepers, isGotifyToken), value,
                        QStringLiteral("the Gotify token file"),
                        QStringLiteral("a Gotify application token (and nothing else)"));
    if (const QString* problem = std::get_if<QString>(&token))
        return *problem;
    alerts.gotifyToken = std::get<QByteArray>(token);
    return std::nullopt;
}

} // namespace kavrel::brain

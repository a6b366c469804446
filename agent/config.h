#pragma once

#include "agent_http.h"
#include "alerts/alert_config.h"
#include "brain_token.h"
#include "server_tls.h"

#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <variant>

namespace kavrel::brain {

using Subnet = QPair<QHostAddress, int>;

// The names a request's Host may give besides IP literals and localhost, unless the config
// lists its own: this machine's host name, also under .local, in lower case.
QStringList defaultHostNames();

// The owner's settings from the config file. Each default is the closed, local choice:
// nothing is exposed beyond this machine until the file says so.
struct AgentConfig {
    QHostAddress listenAddress{QHostAddress::LocalHost};
    quint16 listenPort = 8080;
    QList<Subnet> allow{{QHostAddress(QStringLiteral("127.0.0.0")), 8},
                        {QHostAddress(QHostAddress::LocalHostIPv6), 128}};
    QString database = QStringLiteral("/var/lib/kavrel-brain/history.db");
    std::chrono::seconds sampleInterval{60};
    double cpuThreshold = 90;
    ControlConfig control;
    QString tokenFile; // where the token is read from; empty: no token is asked
    QByteArray token;  // its hex digits
    QStringList names = defaultHostNames();
    AlertConfig alerts;
    bool tls = false;                           // on: the Brain API over TLS only
    QString tlsCertificate;                     // tls_cert: PEM, the key's self-signed certificate
    QString tlsKey;                             // tls_key: PEM, kept as the token file is
    std::shared_ptr<const ServerTls> serverTls; // both, read (with tls on and keepers given)
};

// A client may use the service only from one of the allowed networks; an IPv4 client
// that arrives as an IPv4-mapped IPv6 address is judged as the IPv4 address it is.
bool isAllowed(const QList<Subnet>& allow, const QHostAddress& client);

// The unit names `services` takes (and `alert_services`): plain characters, services only.
std::optional<QString> readServiceNames(const QString& value, QStringList& names);
// The container names `containers` takes (and `alert_containers`), or "*" for all.
std::optional<QString> readContainerNames(const QString& value, QStringList& names, bool& all);

// Who may keep the service's token file: root or the service's own user owns it, and only the
// service's group may read it besides.
TokenKeepers serviceKeepers();

// The token in the file at `path`, or why the service refuses it (naming the file). Read at
// start and again on SIGHUP.
std::variant<QByteArray, QString> readServiceToken(const QString& path,
                                                   const TokenKeepers& keepers = serviceKeepers());
// The certificate and key of tls_cert and tls_key as the service serves them, or why it refuses
// them (naming the file). Read at start and again on SIGHUP.
std::variant<std::shared_ptr<const ServerTls>, QString>
readServiceTls(const AgentConfig& config, const TokenKeepers& keepers = serviceKeepers());
// What the start warns of: answers, and the token, crossing the network unencrypted.
std::optional<QString> clearTextWarning(const AgentConfig& config);
// notify_gotify_token_file: the Gotify application token, kept by the token file's rules.
std::optional<QString> readGotifyTokenFile(const QString& value, AlertConfig& alerts,
                                           const std::optional<TokenKeepers>& keepers);

struct ConfigError {
    QString message; // names the file's line, e.g. "line 3: unknown key \"listn\""
};

// Reads the INI text: "key = value" lines, "#" or ";" comments, blank lines, and an
// optional "[kavrel-brain]" section header. Every key is optional; an unknown key, a
// repeated key or a value that does not read is an error naming its line. The token file is
// read and judged for `keepers`; without them only its path is taken (for a token about to
// be replaced). A file that is not regular (a FIFO, a device) is refused at once.
std::variant<AgentConfig, ConfigError>
parseConfig(const QByteArray& text, const std::optional<TokenKeepers>& keepers = serviceKeepers());
std::variant<AgentConfig, ConfigError>
loadConfig(const QString& path, const std::optional<TokenKeepers>& keepers = serviceKeepers());

} // namespace kavrel::brain

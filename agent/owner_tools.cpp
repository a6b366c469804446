#include "owner_tools.h"

#include "brain_pairing.h"
#include "control/polkit_rule.h"

#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QProcess>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kavrel::brain {

using namespace Qt::StringLiterals;

TokenKeepers keepersForTheService() {
    if (geteuid() == 0) {
        if (const passwd* account = getpwnam(serviceAccount))
            return {account->pw_uid, true, account->pw_gid};
    }
    return serviceKeepers();
}

namespace {

QString listOrNone(const QStringList& items) {
    return items.isEmpty() ? u"none"_s : items.join(u", "_s);
}

QString hostPort(const QHostAddress& address, quint16 port) {
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? u'[' + address.toString() + u']'
                             : address.toString();
    return u"%1:%2"_s.arg(host).arg(port);
}

void describe(const AgentConfig& c, QTextStream& out) {
    QStringList allow;
    for (const Subnet& subnet : c.allow)
        allow.append(u"%1/%2"_s.arg(subnet.first.toString()).arg(subnet.second));
    const ControlConfig& control = c.control;
    const QString containers = control.allContainers ? u"all"_s : listOrNone(control.containers);
    out << "  listen     " << hostPort(c.listenAddress, c.listenPort)
        << (c.listenAddress.isLoopback() ? " (this machine only)" : "") << '\n'
        << "  allow      " << allow.join(u", "_s) << '\n'
        << "  names      localhost, IP addresses, " << listOrNone(c.names) << '\n'
        << "  tls        "
        << (c.serverTls ? u"on, key "_s + pinFingerprint(c.serverTls->pin()) : u"off: plain HTTP"_s)
        << '\n'
        << "  token      "
        << (c.tokenFile.isEmpty()
                ? u"none asked (no token_file)"_s
                : u"asked of every request but GET /health, from "_s + c.tokenFile)
        << '\n'
        << "  history    " << c.database << ", a sample every " << c.sampleInterval.count()
        << " s, high load from " << c.cpuThreshold << " %\n"
        << "  services   " << listOrNone(control.services) << '\n'
        << "  containers " << containers;
    if (control.allContainers || !control.containers.isEmpty())
        out << " (through " << control.dockerSocket << ')';
    out << "\n  power      " << (control.power ? "reboot and shutdown allowed" : "off") << '\n';
}

QString systemError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// 64 hex digits from the kernel's random source, as the package's first token.
std::optional<QByteArray> newToken() {
    unsigned char bytes[32];
    if (getrandom(bytes, sizeof bytes, 0) != qsizetype(sizeof bytes))
        return std::nullopt;
    return QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes).toHex();
}

// Writes `content` beside `path` and renames it over it: a reader sees the old file or the
// new one, whole, and the new one is never open to anyone else, not even for a moment.
std::optional<QString> replaceFile(const QString& path, const QByteArray& content, gid_t group) {
    // A link the owner made stays, and the file it names is replaced.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    const QFileInfo target(canonical.isEmpty() ? path : canonical);
    QByteArray temporary = QFile::encodeName(target.absoluteFilePath() + u".new.XXXXXX"_s);
    const int fd = mkostemp(temporary.data(), O_CLOEXEC); // made 0600, the caller's own
    if (fd < 0) {
        const bool denied = errno == EACCES;
        return u"cannot write in %1: %2%3"_s.arg(target.absolutePath(), systemError(),
                                                 denied ? u" (run it as root, with sudo)"_s
                                                        : QString());
    }
    const auto fail = [&](const QString& what) {
        const QString error = u"%1 %2: %3"_s.arg(what, QFile::decodeName(temporary), systemError());
        close(fd);
        unlink(temporary.constData());
        return error;
    };
    if (fchown(fd, geteuid(), group) != 0)
        return fail(u"cannot give the group to"_s);
    if (fchmod(fd, 0640) != 0)
        return fail(u"cannot set the mode of"_s);
    if (write(fd, content.constData(), size_t(content.size())) != content.size())
        return fail(u"cannot write"_s);
    if (fsync(fd) != 0)
        return fail(u"cannot write"_s);
    if (rename(temporary.constData(), QFile::encodeName(target.absoluteFilePath()).constData()) !=
        0)
        return fail(u"cannot rename to "_s + path);
    close(fd);
    // The rename itself is on disk only once the folder is.
    const int folder = open(QFile::encodeName(target.absolutePath()).constData(),
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        fsync(folder);
        close(folder);
    }
    return std::nullopt;
}

// The group the service's secrets are readable by: the service's, as the package makes them
// (root:kavrel-brain 0640); where there is no such group, the one the file had.
gid_t serviceGroup(const QString& path) {
    if (const group* service = getgrnam(serviceAccount))
        return service->gr_gid;
    struct stat info {};
    if (lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode))
        return info.st_gid;
    return getegid();
}

// systemctl's exit code, or -1 when there is none to ask (no systemd, no systemctl).
int systemctl(const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(u"systemctl"_s, arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    return process.exitCode();
}

// Where the config keeps its files, read with `command` for the owner: only where they are,
// so that a file the service refuses can still be replaced.
std::optional<AgentConfig> pathsOf(const QString& configPath, QTextStream& err,
                                   const char* command) {
    const auto loaded = loadConfig(configPath, std::nullopt);
    if (const auto* error = std::get_if<ConfigError>(&loaded)) {
        err << "kavrel-brain " << command << ": " << error->message << '\n';
        return std::nullopt;
    }
    return std::get<AgentConfig>(loaded);
}

// A new token in the config's token file, judged as the service will judge it (so that a file
// it would refuse is said here rather than found in its journal after the SIGHUP).
std::optional<QByteArray> putNewToken(const QString& configPath, const AgentConfig& config,
                                      QTextStream& err, const char* command) {
    const QString& path = config.tokenFile;
    if (path.isEmpty()) {
        err << "kavrel-brain " << command << ": " << configPath
            << " sets no token_file: no token is asked, none to replace\n";
        return std::nullopt;
    }
    const std::optional<QByteArray> token = newToken();
    if (!token) {
        err << "kavrel-brain " << command << ": no random bytes: " << systemError() << '\n';
        return std::nullopt;
    }
    if (const auto error = replaceFile(path, *token + '\n', serviceGroup(path))) {
        err << "kavrel-brain " << command << ": " << *error << '\n';
        return std::nullopt;
    }
    const auto taken = readServiceToken(path, keepersForTheService());
    if (const QString* problem = std::get_if<QString>(&taken)) {
        err << "kavrel-brain " << command
            << ": written, but the service would refuse it: " << *problem << '\n';
        return std::nullopt;
    }
    return token;
}

// Tells the running service to read its files again (SIGHUP through systemd), saying on `out`
// what it now does (`now`, e.g. "asks for the new token"); 1 when it could not be told.
int tellService(const char* now, QTextStream& out, QTextStream& err, const char* command) {
    if (systemctl({u"is-active"_s, u"--quiet"_s, QString::fromLatin1(brainUnit)}) != 0) {
        out << brainUnit << " is not active (or systemd does not run here): it " << now
            << " when it starts; a kavrel-brain started by hand does on SIGHUP (kill -HUP PID)\n";
    } else if (systemctl({u"kill"_s, u"--signal=HUP"_s, QString::fromLatin1(brainUnit)}) == 0) {
        out << brainUnit << " was told (SIGHUP): it " << now << " from now on\n";
    } else {
        err << "kavrel-brain " << command << ": " << brainUnit
            << " could not be told; it goes on as before until: systemctl restart " << brainUnit
            << '\n';
        return 1;
    }
    out.flush();
    return 0;
}

// Whether the rule polkit holds is the one --write-polkit-rule makes of this config. The rule
// names the config it was made from; either spelling of this one's path counts.
QString polkitRuleState(const ControlConfig& control, const QString& configPath,
                        const QString& rulePath) {
    const bool needed = !control.services.isEmpty() || control.power;
    const auto installed = readRegularFile(rulePath, 64 * 1024);
    const QString write = u"sudo kavrel-brain --write-polkit-rule"_s;
    if (const QString* problem = std::get_if<QString>(&installed)) {
        if (!QFileInfo::exists(rulePath))
            return needed
                       ? u"wrong: no rule in %1, so systemd and logind refuse the services and "
                         u"power opened here: %2"_s.arg(rulePath, write)
                       : u"no rule in %1, and none needed (no services, power off)"_s.arg(rulePath);
        return u"wrong: %1: %2"_s.arg(rulePath, *problem);
    }
    const QByteArray& rule = std::get<QByteArray>(installed);
    if (rule == polkitRule(control, configPath) ||
        rule == polkitRule(control, QFileInfo(configPath).absoluteFilePath()))
        return u"%1 allows what this config opens, and nothing else"_s.arg(rulePath);
    return u"wrong: %1 is not the rule of this config (made from another, or edited): what "
           u"polkit allows may not be what it opens: %2"_s.arg(rulePath, write);
}

} // namespace

int checkConfig(const QString& path, QTextStream& out, const QString& rulePath) {
    const auto loaded = loadConfig(path, keepersForTheService());
    if (const auto* error = std::get_if<ConfigError>(&loaded)) {
        out << "kavrel-brain would not start: " << error->message << '\n';
        return 1;
    }
    const AgentConfig& config = std::get<AgentConfig>(loaded);
    out << path << ": kavrel-brain would start and serve\n";
    describe(config, out);
    out << "  polkit     " << polkitRuleState(config.control, path, rulePath) << '\n';
    return 0;
}

int rotateToken(const QString& configPath, QTextStream& out, QTextStream& err) {
    // The token in place is about to go: only where it lives is read.
    const std::optional<AgentConfig> config = pathsOf(configPath, err, "token rotate");
    const std::optional<QByteArray> token =
        config ? putNewToken(configPath, *config, err, "token rotate") : std::nullopt;
    if (!token)
        return 1;
    out << "The new token, in " << config->tokenFile << " (give it to the dashboard):\n"
        << *token << '\n';
    out.flush();
    return tellService("asks for the new token", out, err, "token rotate");
}

int printPairingCode(const QString& configPath, bool rotate, QTextStream& out, QTextStream& err) {
    const char* command = rotate ? "pair --rotate" : "pair";
    if (rotate) {
        const std::optional<AgentConfig> config = pathsOf(configPath, err, command);
        if (!config || !putNewToken(configPath, *config, err, command))
            return 1;
    }
    const auto loaded = loadConfig(configPath, keepersForTheService());
    if (const auto* error = std::get_if<ConfigError>(&loaded)) {
        err << "kavrel-brain " << command << ": " << error->message << '\n';
        return 1;
    }
    const AgentConfig& config = std::get<AgentConfig>(loaded);
    // A dashboard pairs over TLS with the token: a code without either would be of no use.
    if (!config.serverTls || config.token.isEmpty()) {
        err << "kavrel-brain " << command << ": " << configPath << " sets "
            << (config.serverTls ? "no token_file" : "tls = off")
            << ": a dashboard pairs over TLS, with the token; set tls = on (with tls_cert and "
               "tls_key) and token_file, then: sudo systemctl restart "
            << brainUnit << '\n';
        return 1;
    }
    const BrainPairing pairing{QHostInfo::localHostName(), config.serverTls->pin(), config.token};
    const QString code = BrainPairing::format(pairing);
    if (!BrainPairing::parse(code)) {
        err << "kavrel-brain " << command << ": this machine's name \"" << pairing.name
            << "\" cannot stand in a pairing code (letters, digits, dots and hyphens)\n";
        return 1;
    }
    out << code << '\n';
    out.flush();
    // The code is the one line on `out`: what the service was told goes with the errors.
    return rotate ? tellService("asks for the new token", err, err, command) : 0;
}

int renewTls(const QString& configPath, QTextStream& out, QTextStream& err) {
    const char* command = "tls renew";
    const std::optional<AgentConfig> config = pathsOf(configPath, err, command);
    if (!config)
        return 1;
    if (config->tlsCertificate.isEmpty() || config->tlsKey.isEmpty()) {
        err << "kavrel-brain tls renew: " << configPath
            << " sets no tls_cert or tls_key: no place for them\n";
        return 1;
    }
    QStringList names = config->names;
    const QString host = QHostInfo::localHostName().toLower();
    if (!names.contains(host))
        names.prepend(host);
    const std::optional<TlsIdentity> identity = newTlsIdentity(names);
    if (!identity) {
        err << "kavrel-brain tls renew: no key could be made\n";
        return 1;
    }
    // The key first: a certificate of the new key beside the old key would be refused.
    for (const auto& [path, content] : {std::pair{config->tlsKey, identity->keyPem},
                                        {config->tlsCertificate, identity->certificatePem}}) {
        if (const auto error = replaceFile(path, content, serviceGroup(path))) {
            err << "kavrel-brain tls renew: " << *error << '\n';
            return 1;
        }
    }
    const auto taken = readServiceTls(*config, keepersForTheService());
    if (const QString* problem = std::get_if<QString>(&taken)) {
        err << "kavrel-brain tls renew: written, but the service would refuse it: " << *problem
            << '\n';
        return 1;
    }
    out << "A new key, " << pinFingerprint(std::get<std::shared_ptr<const ServerTls>>(taken)->pin())
        << ", in " << config->tlsKey << " and its certificate in " << config->tlsCertificate
        << ". Paired dashboards refuse this machine until paired again: sudo kavrel-brain pair\n";
    out.flush();
    return config->tls ? tellService("serves the new key", out, err, command) : 0;
}

int writePolkitRuleFor(const QString& configPath, QTextStream& out, QTextStream& err) {
    // The token is not the rule's business: only the control keys are read.
    const auto loaded = loadConfig(configPath, std::nullopt);
    if (const auto* error = std::get_if<ConfigError>(&loaded)) {
        err << "kavrel-brain --write-polkit-rule: " << error->message << '\n';
        return 1;
    }
    const ControlConfig& control = std::get<AgentConfig>(loaded).control;
    const QString path = QString::fromLatin1(polkitRulePath);
    if (const auto problem = writePolkitRule(polkitRule(control, configPath), path)) {
        err << "kavrel-brain --write-polkit-rule: " << *problem << '\n';
        return 1;
    }
    out << "kavrel-brain: wrote " << path << ": the service's user may start, stop and restart "
        << listOrNone(control.services) << ", and "
        << (control.power ? "reboot and power off the machine" : "not reboot or power off")
        << ". polkit reads it by itself.\n";
    return 0;
}

} // namespace kavrel::brain

// The config file: every key read, defaults closed, each mistake named by its line, the
// token file, control beyond loopback only with a token, and a listen address its clients can
// reach.
#include "config.h"
#include "control/systemd_units.h"

#include <QDir>
#include <QElapsedTimer>
#include <QHostInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace kavrel::brain;
using namespace Qt::StringLiterals;

class TestBrainConfig : public QObject {
    Q_OBJECT

private slots:
    void defaults() {
        // A comment and a blank line set no key, so each value checked below is a default, and a
        // text without keys must parse.
        const auto parsed = parseConfig("# nothing set\n\n");
        QVERIFY(std::holds_alternative<AgentConfig>(parsed));
        const AgentConfig& c = std::get<AgentConfig>(parsed);
        QCOMPARE(c.listenAddress, QHostAddress(QHostAddress::LocalHost));
        QCOMPARE(c.listenPort, 8080);
        QVERIFY(isAllowed(c.allow, QHostAddress("127.0.0.1")));
        // With no allow line a LAN address is turned away.
        QVERIFY(!isAllowed(c.allow, QHostAddress("192.168.1.20")));
        QCOMPARE(c.database, QStringLiteral("/var/lib/kavrel-brain/history.db"));
        QCOMPARE(c.sampleInterval.count(), 60);
        QCOMPARE(c.cpuThreshold, 90.0);
        QVERIFY(c.control.services.isEmpty() && c.control.containers.isEmpty());
        QVERIFY(!c.control.allContainers && !c.control.power);
        QVERIFY(c.token.isEmpty() && c.tokenFile.isEmpty());
        // This default depends on the machine running the test, so the expectation is worked out
        // here. Names are kept in lower case, hence toLower before the comparison.
        const QString host = QHostInfo::localHostName().toLower();
        QCOMPARE(c.names, QStringList({host, host + ".local"}));
    }

    void everyKey() {
        const auto parsed = parseConfig("[kavrel-brain]\n"
                                        "listen = 0.0.0.0:9090\n"
                                        "allow = 192.168.1.0/24, 10.0.0.7\n"
                                        "; a comment\n"
                                        "database = /srv/history.db\n"
                                        "sample_interval = 30\n"
                                        "cpu_threshold = 85.5\n"
                                        "services = nginx.service, ollama\n"
                                        "containers = *\n"
                                        "docker_socket = /run/docker.sock\n"
                                        "power = on\n"
                                        "names = Brain-PC, brain-pc.lan\n"
                                        "token_file = " +
                                        tokenFile("\n  " + m_token + " \n\n").toUtf8() + "\n");
        if (const auto* error = std::get_if<ConfigError>(&parsed))
            QFAIL(qPrintable(error->message));
        const AgentConfig& c = std::get<AgentConfig>(parsed);
        QCOMPARE(c.listenAddress, QHostAddress("0.0.0.0"));
        QCOMPARE(c.listenPort, 9090);
        QVERIFY(isAllowed(c.allow, QHostAddress("192.168.1.200")));
        QVERIFY(isAllowed(c.allow, QHostAddress("::ffff:10.0.0.7")));
        QVERIFY(!isAllowed(c.allow, QHostAddress("10.0.0.8")));
        QVERIFY(!isAllowed(c.allow, QHostAddress("127.0.0.1")));
        QCOMPARE(c.database, QStringLiteral("/srv/history.db"));
        QCOMPARE(c.sampleInterval.count(), 30);
        QCOMPARE(c.cpuThreshold, 85.5);
        QCOMPARE(c.control.services, QStringList({"nginx.service", "ollama"}));
        QVERIFY(c.control.allContainers);
        QCOMPARE(c.control.dockerSocket, QStringLiteral("/run/docker.sock"));
        QVERIFY(c.control.power);
        QCOMPARE(c.names, QStringList({"brain-pc", "brain-pc.lan"}));
        QCOMPARE(c.token, m_token);
    }

    void noNames() {
        // A key with an empty value is not the same as a missing key: here the list ends up empty,
        // while without the line it holds the host name and its .local form.
        const auto parsed = parseConfig("names =\n");
        QVERIFY(std::holds_alternative<AgentConfig>(parsed));
        QVERIFY(std::get<AgentConfig>(parsed).names.isEmpty());
    }

    // The one rule the dashboard holds its own token file to: a regular file of 64 hex digits
    // that no one but root, the service's user and the service's group can read. Any other
    // stops the service, naming the file; a longer token is refused, never cut.
    void tokenFiles_data() {
        QTest::addColumn<QString>("kind"); // file, fifo, directory or none
        QTest::addColumn<QFileDevice::Permissions>("mode");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("refusal"); // empty: taken; %1 the file
        const QFileDevice::Permissions own = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        const QString malformed = "the token file %1 does not hold a token of 64 hex digits "
                                  "(and nothing else)";
        QTest::newRow("private") << "file" << own << m_token + '\n' << QString();
        QTest::newRow("readable by the service's group, 0640")
            << "file" << (own | QFileDevice::ReadGroup) << m_token << QString();
        QTest::newRow("readable by others, 0644")
            << "file" << (own | QFileDevice::ReadGroup | QFileDevice::ReadOther) << m_token
            << "the token file %1 may be read by other users: make it root's, of the service's "
               "group, mode 0640 (chmod o-r)";
        QTest::newRow("missing") << "none" << own << QByteArray()
                                 << "the token file %1 does not exist";
        QTest::newRow("a FIFO") << "fifo" << own << QByteArray()
                                << "the token file %1 is not a regular file";
        QTest::newRow("a directory")
            << "directory" << own << QByteArray() << "the token file %1 is not a regular file";
        QTest::newRow("empty") << "file" << own << QByteArray() << malformed;
        QTest::newRow("only a newline") << "file" << own << QByteArray(" \n") << malformed;
        QTest::newRow("too short, 63 digits") << "file" << own << m_token.left(63) << malformed;
        QTest::newRow("too long, 65 digits") << "file" << own << m_token + 'a' << malformed;
        QTest::newRow("twice as long") << "file" << own << m_token + m_token << malformed;
        QTest::newRow("not hex") << "file" << own << QByteArray(64, 'x') << malformed;
        QTest::newRow("two tokens") << "file" << own << m_token + ' ' + m_token << malformed;
        QTest::newRow("larger than a token file")
            << "file" << own << m_token + QByteArray(5000, '\n') << malformed;
    }
    void tokenFiles() {
        QFETCH(QString, kind);
        QFETCH(QFileDevice::Permissions, mode);
        QFETCH(QByteArray, content);
        QFETCH(QString, refusal);
        QString path = m_dir.filePath("absent");
        if (kind == u"file")
            path = tokenFile(content, mode);
        else if (kind == u"fifo")
            QCOMPARE(mkfifo(QFile::encodeName(path = m_dir.filePath("fifo")).constData(), 0600), 0);
        else if (kind == u"directory")
            QVERIFY(QDir(m_dir.path()).mkpath(path = m_dir.filePath("directory")));
        QElapsedTimer clock;
        clock.start();
        const auto parsed = parseConfig("token_file = " + path.toUtf8() + "\n");
        QVERIFY(clock.elapsed() < 1000); // a FIFO is not waited on
        if (refusal.isEmpty()) {
            if (const auto* error = std::get_if<ConfigError>(&parsed))
                QFAIL(qPrintable(error->message));
            QCOMPARE(std::get<AgentConfig>(parsed).token, m_token);
            const auto reread = readServiceToken(path); // as on SIGHUP
            QCOMPARE(std::get<QByteArray>(reread), m_token);
            return;
        }
        QVERIFY(std::holds_alternative<ConfigError>(parsed));
        QCOMPARE(std::get<ConfigError>(parsed).message, "line 1: token_file: " + refusal.arg(path));
        const auto reread = readServiceToken(path);
        QCOMPARE(std::get<QString>(reread), refusal.arg(path));
    }

    // tls = on with its certificate and key: served when they are a pair and the key is kept
    // as the token is; each refusal names the file. Read the same way again on SIGHUP.
    void tlsFiles_data() {
        QTest::addColumn<QString>("problem");
        QTest::addColumn<QString>("refusal"); // %1 the certificate's path, %2 the key's
        const QString key = u"the key file %2 "_s;
        QTest::newRow("a pair") << QString() << QString();
        QTest::newRow("key readable by others")
            << u"open key"_s
            << key + u"may be read by other users: make it root's, of the service's group, mode "
                     "0640 (chmod o-r)"_s;
        QTest::newRow("no key file") << u"no key"_s << key + u"does not exist"_s;
        QTest::newRow("not a key")
            << u"not a key"_s
            << key + u"does not hold a PEM private key (sudo kavrel-brain tls renew makes one)"_s;
        QTest::newRow("another key's certificate")
            << u"other certificate"_s << u"the certificate %1 is not of the key in tls_key"_s;
        QTest::newRow("not a certificate")
            << u"not a certificate"_s << u"the certificate %1 holds no PEM certificate"_s;
        QTest::newRow("no tls_key") << u"no tls_key"_s << u"tls = on needs tls_cert and tls_key"_s;
    }
    void tlsFiles() {
        QFETCH(QString, problem);
        QFETCH(QString, refusal);
        const std::optional<TlsIdentity> pair = newTlsIdentity({u"brain-pc"_s});
        const std::optional<TlsIdentity> other = newTlsIdentity({u"brain-pc"_s});
        QVERIFY(pair && other);
        const QString certificate =
            tokenFile(problem == u"other certificate"   ? other->certificatePem
                      : problem == u"not a certificate" ? QByteArray("-----BEGIN CERT")
                                                        : pair->certificatePem);
        QString keyFile =
            tokenFile(problem == u"not a key" ? pair->certificatePem : pair->keyPem,
                      problem == u"open key" ? QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                   QFileDevice::ReadOther
                                             : QFileDevice::ReadOwner);
        if (problem == u"no key")
            keyFile = m_dir.filePath(u"absent.key"_s);
        const QByteArray text =
            "tls = on\ntls_cert = " + certificate.toUtf8() +
            (problem == u"no tls_key" ? "" : "\ntls_key = " + keyFile.toUtf8()) + "\n";
        const auto parsed = parseConfig(text);
        if (refusal.isEmpty()) {
            if (const auto* error = std::get_if<ConfigError>(&parsed))
                QFAIL(qPrintable(error->message));
            const AgentConfig& c = std::get<AgentConfig>(parsed);
            QVERIFY(c.tls && c.serverTls);
            QCOMPARE(c.serverTls->pin().size(), 32);
            const auto reread = readServiceTls(c); // as on SIGHUP
            QCOMPARE(std::get<std::shared_ptr<const ServerTls>>(reread)->pin(), c.serverTls->pin());
            return;
        }
        QVERIFY(std::holds_alternative<ConfigError>(parsed));
        QCOMPARE(std::get<ConfigError>(parsed).message,
                 refusal.replace(u"%1"_s, certificate).replace(u"%2"_s, keyFile));
    }

    // Beyond loopback without TLS the start warns that what is sent can be read on the way.
    void clearText_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("warning");
        const QString clear = u"tls = off on 0.0.0.0, which other machines reach: %1 the network "
                              "in the clear, for anyone on it to read (set tls = on)"_s;
        QTest::newRow("loopback") << QByteArray("listen = 127.0.0.1:8080\n") << QString();
        QTest::newRow("all addresses, no token")
            << QByteArray("listen = 0.0.0.0:8080\nallow = 10.0.0.0/8\n")
            << clear.arg(u"every answer crosses"_s);
        QTest::newRow("all addresses, a token")
            << "listen = 0.0.0.0:8080\nallow = 10.0.0.0/8\ntoken_file = " +
                   tokenFile(m_token).toUtf8() + "\n"
            << clear.arg(u"the token and every answer cross"_s);
    }
    void clearText() {
        QFETCH(QByteArray, text);
        QFETCH(QString, warning);
        const auto parsed = parseConfig(text);
        QVERIFY(std::holds_alternative<AgentConfig>(parsed));
        QCOMPARE(clearTextWarning(std::get<AgentConfig>(parsed)).value_or(QString()), warning);
    }

    // Only the root or the service's own user keeps the token, and a group other than the
    // service's may not read it.
    void tokenKeepers_data() {
        QTest::addColumn<int>("owner"); // offsets from the file's real owner and group
        QTest::addColumn<int>("group");
        QTest::addColumn<QFileDevice::Permissions>("mode");
        QTest::addColumn<bool>("taken");
        const QFileDevice::Permissions own = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        const QFileDevice::Permissions group = own | QFileDevice::ReadGroup;
        QTest::newRow("the service's own") << 0 << 0 << group << true;
        QTest::newRow("another user's") << 1 << 0 << group << false;
        QTest::newRow("readable by another group") << 0 << 1 << group << false;
        // Root, checking the config for the service, must not take a file only root can read.
        QTest::newRow("its owner may not read it")
            << 0 << 0 << QFileDevice::Permissions(QFileDevice::WriteOwner) << false;
    }
    void tokenKeepers() {
        QFETCH(int, owner);
        QFETCH(int, group);
        QFETCH(QFileDevice::Permissions, mode);
        QFETCH(bool, taken);
        const QString path = tokenFile(m_token, mode);
        struct stat info {};
        QCOMPARE(stat(QFile::encodeName(path).constData(), &info), 0);
        // Root always may own it: the case of another owner is judged for a service that is not
        // the file's owner, with root out of the question when the file is root's.
        const bool rootMayOwn = !(owner && info.st_uid == 0);
        const kavrel::TokenKeepers keepers{info.st_uid + unsigned(owner), rootMayOwn,
                                           info.st_gid + unsigned(group)};
        QCOMPARE(std::holds_alternative<QByteArray>(readServiceToken(path, keepers)), taken);
    }

    // A config that is not a regular file is refused at once with its name, never waited on.
    void configFiles_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("problem");
        const QString irregular = "not a regular file (a FIFO, device or directory)";
        QTest::newRow("a FIFO") << "fifo" << irregular;
        QTest::newRow("a device") << "device" << irregular;
        QTest::newRow("a directory") << "directory" << irregular;
        QTest::newRow("missing") << "none"
                                 << "No such file or directory";
        QTest::newRow("too large") << "large"
                                   << "larger than 65536 bytes";
    }
    void configFiles() {
        QFETCH(QString, kind);
        QFETCH(QString, problem);
        QString path = m_dir.filePath(QString::fromUtf8(QTest::currentDataTag()));
        if (kind == u"fifo")
            QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else if (kind == u"device")
            path = QStringLiteral("/dev/zero");
        else if (kind == u"directory")
            path = m_dir.path();
        else if (kind == u"large")
            path = tokenFile(QByteArray(64 * 1024, '\n') + "power = on\n");
        QElapsedTimer clock;
        clock.start();
        const auto loaded = loadConfig(path);
        QVERIFY(clock.elapsed() < 1000);
        QVERIFY(std::holds_alternative<ConfigError>(loaded));
        QCOMPARE(std::get<ConfigError>(loaded).message, path + ": " + problem);
    }

    // Control reachable from other machines needs a token.
    void controlBeyondLoopback_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("refused");
        // The rows vary three things: whether the address is loopback, whether any control is
        // open, and whether there is a token. A config is refused for a non-loopback address with
        // open control and no token.
        QTest::newRow("all addresses, containers")
            << QByteArray("listen = 0.0.0.0:8080\ncontainers = *\n") << true;
        QTest::newRow("LAN address, services")
            << QByteArray("listen = 192.168.1.50:8080\nservices = nginx\n") << true;
        QTest::newRow("IPv6 any, power") << QByteArray("listen = [::]:8080\npower = on\n") << true;
        // An empty containers list and power = off count as nothing open, though both keys are
        // present.
        QTest::newRow("all addresses, nothing open")
            << QByteArray("listen = 0.0.0.0:8080\ncontainers =\npower = off\n") << false;
        QTest::newRow("loopback, all open")
            << QByteArray("listen = 127.0.0.1:8080\ncontainers = *\npower = on\nservices = a\n")
            << false;
        QTest::newRow("IPv6 loopback, power")
            << QByteArray("listen = [::1]:8080\npower = on\n") << false;
        // The first row again with a token added, which turns the refusal into acceptance. The
        // file is written while the table is being filled, before any row runs.
        QTest::newRow("all addresses, containers, token")
            << QByteArray("listen = 0.0.0.0:8080\ncontainers = *\ntoken_file = " +
                          tokenFile(QByteArray(64, 'f')).toUtf8() + '\n')
            << false;
    }
    void controlBeyondLoopback() {
        QFETCH(QByteArray, text);
        QFETCH(bool, refused);
        const auto parsed = parseConfig(text);
        // Compares in both directions: a row that is not refused must parse without any error.
        QCOMPARE(std::holds_alternative<ConfigError>(parsed), refused);
        // Checks the reason too, so that a row refused for some other mistake in its text does not
        // pass.
        if (refused)
            QVERIFY2(std::get<ConfigError>(parsed).message.contains("without token_file"),
                     qPrintable(std::get<ConfigError>(parsed).message));
    }

    void ipv6Listen() {
        // In listen the brackets keep the colons of the address apart from the one before the
        // port. In allow there is no port, so the address stands bare.
        const auto parsed =
            parseConfig("listen = [::1]:8081\nallow = ::1\ncontainers = web, db-1\n");
        QVERIFY(std::holds_alternative<AgentConfig>(parsed));
        const AgentConfig& c = std::get<AgentConfig>(parsed);
        QCOMPARE(c.listenAddress, QHostAddress("::1"));
        QVERIFY(isAllowed(c.allow, QHostAddress("::1")));
        QCOMPARE(c.control.containers, QStringList({"web", "db-1"}));
        // Naming containers one by one must not set the flag that * sets.
        QVERIFY(!c.control.allContainers);
    }

    // A listen address none of whose clients allow holds is refused at start, rather than
    // every client closed as it connects. The default allow is this machine's own, in both
    // families.
    void listenThatNoClientCanReach_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("refusal"); // empty: it starts
        QTest::newRow("IPv6 loopback, default allow")
            << QByteArray("listen = [::1]:8080\n") << QString();
        QTest::newRow("IPv6 loopback, IPv4 loopback allowed")
            << QByteArray("listen = [::1]:8080\nallow = 127.0.0.0/8\n")
            << "listen = [::1] takes clients that no network of allow (127.0.0.0/8) holds, so "
               "every client would be closed: add ::1 to allow";
        QTest::newRow("IPv4 loopback, only a LAN allowed")
            << QByteArray("listen = 127.0.0.1:8080\nallow = 192.168.1.0/24\n")
            << "listen = 127.0.0.1 takes clients that no network of allow (192.168.1.0/24) "
               "holds, so every client would be closed: add 127.0.0.1 to allow";
        QTest::newRow("IPv6 address, IPv4 networks allowed")
            << QByteArray("listen = [fd00::5]:8080\nallow = 192.168.1.0/24, 127.0.0.1\n")
            << "listen = [fd00::5] takes clients that no network of allow (192.168.1.0/24, "
               "127.0.0.1/32) holds, so every client would be closed: add the IPv6 networks of "
               "the clients to allow";
        QTest::newRow("IPv4 wildcard, IPv6 networks allowed")
            << QByteArray("listen = 0.0.0.0:8080\nallow = fd00::/64\n")
            << "listen = 0.0.0.0 takes clients that no network of allow (fd00::/64) holds, so "
               "every client would be closed: add the IPv4 networks of the clients to allow";
        QTest::newRow("IPv6 wildcard takes IPv4 clients too")
            << QByteArray("listen = [::]:8080\nallow = 192.168.1.0/24\n") << QString();
        QTest::newRow("IPv6 address, an IPv6 network allowed")
            << QByteArray("listen = [fd00::5]:8080\nallow = fd00::/64\n") << QString();
    }
    void listenThatNoClientCanReach() {
        QFETCH(QByteArray, text);
        QFETCH(QString, refusal);
        const auto parsed = parseConfig(text);
        if (refusal.isEmpty()) {
            if (const auto* error = std::get_if<ConfigError>(&parsed))
                QFAIL(qPrintable(error->message));
            return;
        }
        QVERIFY(std::holds_alternative<ConfigError>(parsed));
        QCOMPARE(std::get<ConfigError>(parsed).message, refusal);
    }

    void mistakesNameTheirLine_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown key") << QByteArray("listen = 127.0.0.1:8080\n\nlisten_port = 1\n")
                                     << "line 3: unknown key \"listen_port\"";
        QTest::newRow("no equals") << QByteArray("allow\n") << "line 1: expected \"key = value\"";
        QTest::newRow("twice") << QByteArray("power = on\npower = off\n")
                               << "line 2: \"power\" is given twice";
        QTest::newRow("host name")
            << QByteArray("listen = brain.local:8080\n")
            << "line 1: listen: expected an address and port such as 127.0.0.1:8080 or [::1]:8080";
        QTest::newRow("port 0")
            << QByteArray("listen = 127.0.0.1:0\n")
            << "line 1: listen: expected an address and port such as 127.0.0.1:8080 or [::1]:8080";
        QTest::newRow("bad network") << QByteArray("allow = 10.0.0.0/33\n")
                                     << "line 1: allow: \"10.0.0.0/33\" is not a network such as "
                                        "192.168.1.0/24 or an address";
        QTest::newRow("empty allow")
            << QByteArray("allow = ,\n") << "line 1: allow: expected at least one network";
        QTest::newRow("relative database") << QByteArray("database = history.db\n")
                                           << "line 1: database: expected an absolute path";
        QTest::newRow("interval zero")
            << QByteArray("sample_interval = 0\n")
            << "line 1: sample_interval: expected whole seconds from 1 to 3600";
        QTest::newRow("interval words")
            << QByteArray("sample_interval = 1m\n")
            << "line 1: sample_interval: expected whole seconds from 1 to 3600";
        QTest::newRow("threshold over 100")
            << QByteArray("cpu_threshold = 101\n")
            << "line 1: cpu_threshold: expected a percentage above 0 and at most 100";
        QTest::newRow("threshold nan")
            << QByteArray("cpu_threshold = nan\n")
            << "line 1: cpu_threshold: expected a percentage above 0 and at most 100";
        QTest::newRow("service option") << QByteArray("services = --force\n")
                                        << "line 1: services: \"--force\" is not a valid name";
        // Only services, and none that acts on the whole machine: starting reboot.target
        // or systemd-poweroff.service would reboot or power off the machine with power = off.
        const QList<std::pair<const char*, const char*>> notServices{
            {"target", "reboot.target"},
            {"socket", "ssh.socket"},
            {"mount", "home.mount"},
            {"timer", "apt-daily.timer"},
            {"path", "cups.path"},
            {"slice", "user.slice"},
            {"scope", "init.scope"},
            {"device", "dev-sda.device"},
            {"swap", "dev-sda2.swap"},
            {"automount", "proc-sys-fs-binfmt_misc.automount"},
            {"template target", "getty@tty1.target"},
        };
        for (const auto& [type, unit] : notServices)
            QTest::addRow("%s unit", type)
                << QByteArray("services = nginx, ") + unit + "\n"
                << QStringLiteral("line 1: services: \"%1\" is not a service").arg(unit);
        for (const char* unit :
             {"systemd-reboot.service", "systemd-poweroff", "systemd-halt.service",
              "systemd-kexec.service", "systemd-soft-reboot.service", "systemd-suspend",
              "systemd-hibernate.service", "systemd-hybrid-sleep.service",
              "systemd-suspend-then-hibernate.service", "systemd-exit.service", "emergency.service",
              "rescue", "debug-shell.service", "initrd-switch-root.service",
              "system-update-cleanup.service"})
            QTest::addRow("%s", unit) << QByteArray("\n\nservices = ") + unit + "\n"
                                      << QStringLiteral("line 3: services: \"%1\" acts on the "
                                                        "whole machine, not a service")
                                             .arg(QLatin1String(unit));
        QTest::newRow("container path") << QByteArray("containers = ../etc\n")
                                        << "line 1: containers: \"../etc\" is not a valid name";
        QTest::newRow("power yes")
            << QByteArray("power = yes\n") << "line 1: power: expected on or off";
        QTest::newRow("bad host name") << QByteArray("names = brain-pc, a/b\n")
                                       << "line 1: names: \"a/b\" is not a valid name";
        QTest::newRow("relative token file") << QByteArray("token_file = token\n")
                                             << "line 1: token_file: expected an absolute path";
        QTest::newRow("relative socket") << QByteArray("docker_socket = docker.sock\n")
                                         << "line 1: docker_socket: expected an absolute path";
        // Qt reads an address only up to a NUL, and the C library a path: the rest of the
        // value would be silently dropped.
        QTest::newRow("a NUL in a network")
            << QByteArray("allow = 192.168.1.0/24, 10.0\0# x: y\n", 36)
            << "line 1: holds a control character";
        QTest::newRow("a NUL in a path") << QByteArray("\ndatabase = /var/lib/h.db\0.old\n", 31)
                                         << "line 2: holds a control character";
    }
    void mistakesNameTheirLine() {
        QFETCH(QByteArray, text);
        QFETCH(QString, message);
        const auto parsed = parseConfig(text);
        QVERIFY(std::holds_alternative<ConfigError>(parsed));
        QCOMPARE(std::get<ConfigError>(parsed).message, message);
    }

    // A bare name is a service, as with systemctl; a name with a dot that names no unit type
    // is one too.
    void serviceUnits_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("unit");
        QTest::newRow("bare") << "nginx"
                              << "nginx.service";
        QTest::newRow("full") << "nginx.service"
                              << "nginx.service";
        QTest::newRow("instance") << "getty@tty1"
                                  << "getty@tty1.service";
        QTest::newRow("dotted instance") << "openvpn@home.vpn"
                                         << "openvpn@home.vpn.service";
    }
    void serviceUnits() {
        QFETCH(QString, name);
        QFETCH(QString, unit);
        const auto parsed = parseConfig("services = " + name.toUtf8() + "\n");
        if (const auto* error = std::get_if<ConfigError>(&parsed))
            QFAIL(qPrintable(error->message));
        // The config keeps the name as the user typed it; the unit name is derived from it when
        // needed and is not stored in this list.
        QCOMPARE(std::get<AgentConfig>(parsed).control.services, QStringList{name});
        QCOMPARE(serviceUnit(name), unit);
    }

    void missingFileNamesIt() {
        // Here the message starts with the file's path instead of a line number, as no line was
        // read. The reason after the colon is left unchecked.
        const auto loaded = loadConfig(QStringLiteral("/nonexistent/kavrel-brain.conf"));
        QVERIFY(std::holds_alternative<ConfigError>(loaded));
        QVERIFY(
            std::get<ConfigError>(loaded).message.startsWith(u"/nonexistent/kavrel-brain.conf: "));
    }

    // The example shipped with the service is itself a valid config.
    // (With the token file the package makes in its place.)
    void exampleFileReads() {
        QFile example(QStringLiteral(KAVREL_BRAIN_EXAMPLE_CONFIG));
        QVERIFY(example.open(QIODevice::ReadOnly));
        QByteArray text = example.readAll();
        const QByteArray tokenLine = "\ntoken_file = /etc/kavrel-brain/token\n";
        QVERIFY(text.contains(tokenLine));
        text.replace(tokenLine, "\ntoken_file = " + tokenFile(QByteArray(64, 'e')).toUtf8() + '\n');
        // And the key and certificate it makes.
        const std::optional<TlsIdentity> identity = newTlsIdentity({u"brain-pc"_s});
        QVERIFY(identity);
        for (const auto& [line, content] :
             {std::pair{QByteArray("tls_cert = /etc/kavrel-brain/tls.crt"),
                        identity->certificatePem},
              {QByteArray("tls_key = /etc/kavrel-brain/tls.key"), identity->keyPem}}) {
            QVERIFY(text.contains('\n' + line + '\n'));
            text.replace(line, line.left(line.indexOf('=') + 2) + tokenFile(content).toUtf8());
        }
        const auto parsed = parseConfig(text);
        if (const auto* error = std::get_if<ConfigError>(&parsed))
            QFAIL(qPrintable(error->message));
        QCOMPARE(std::get<AgentConfig>(parsed).token, QByteArray(64, 'e'));
        QVERIFY(std::get<AgentConfig>(parsed).serverTls);
    }

private:
    QString tokenFile(const QByteArray& content,
                      QFileDevice::Permissions mode = QFileDevice::ReadOwner |
                                                      QFileDevice::WriteOwner) {
        const QString path = m_dir.filePath(QString::number(++m_files));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(mode) ||
            file.write(content) != content.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }
    const QByteArray m_token = "00ff00ff00ff00ff00ff00ff00ff00ffAB00ff00ff00ff00ff00ff00ff00ff0A";
    QTemporaryDir m_dir;
    int m_files = 0;
};

// Nothing here needs a window, so this main makes a QCoreApplication and runs without a display.
QTEST_GUILESS_MAIN(TestBrainConfig)
#include "test_brain_config.moc"

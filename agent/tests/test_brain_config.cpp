// The config file: every key read, defaults closed, each mistake named by its line, the
// token file, and control beyond loopback only with a token.
#include "config.h"
#include "control/systemd_units.h"

#include <QHostInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace kavrel::brain;

// Feeds short config texts to parseConfig and checks the variant that comes back: an AgentConfig
// compared field by field, or a ConfigError compared by its message. Each slot ending in _data
// fills the rows for the slot of the same name, which then runs once per row. Tests that need a
// token go through tokenFile, which writes into one temporary directory shared by the whole run
// under a new number each time. No slot relies on what another one left behind, so they can be run
// singly or reordered.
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
        // Besides the keys, the text carries a section header and a comment that starts with a
        // semicolon; both must be skipped. The token file has blank lines and spaces around the
        // token, which the parser has to strip.
        const auto parsed =
            parseConfig("[kavrel-brain]\n"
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
                        tokenFile("\n  00ff00ff00ff00ff00ff00ff00ff00ffAB \n\n").toUtf8() + "\n");
        // On a parse error this shows the parser's own message; std::get would only throw
        // bad_variant_access.
        if (const auto* error = std::get_if<ConfigError>(&parsed))
            QFAIL(qPrintable(error->message));
        const AgentConfig& c = std::get<AgentConfig>(parsed);
        QCOMPARE(c.listenAddress, QHostAddress("0.0.0.0"));
        QCOMPARE(c.listenPort, 9090);
        QVERIFY(isAllowed(c.allow, QHostAddress("192.168.1.200")));
        // A socket listening for both IPv4 and IPv6 can report an IPv4 client in this mapped form,
        // so it has to match the plain entry 10.0.0.7.
        QVERIFY(isAllowed(c.allow, QHostAddress("::ffff:10.0.0.7")));
        // An entry without a prefix length stands for that one address; the neighbour is out.
        QVERIFY(!isAllowed(c.allow, QHostAddress("10.0.0.8")));
        // An allow line replaces the default list instead of adding to it, so loopback is refused
        // once it is not listed.
        QVERIFY(!isAllowed(c.allow, QHostAddress("127.0.0.1")));
        QCOMPARE(c.database, QStringLiteral("/srv/history.db"));
        QCOMPARE(c.sampleInterval.count(), 30);
        QCOMPARE(c.cpuThreshold, 85.5);
        // The names stay as written: ollama gets no .service here, that is left to serviceUnit.
        QCOMPARE(c.control.services, QStringList({"nginx.service", "ollama"}));
        QVERIFY(c.control.allContainers);
        QCOMPARE(c.control.dockerSocket, QStringLiteral("/run/docker.sock"));
        QVERIFY(c.control.power);
        // Brain-PC was given with capitals and comes back in lower case.
        QCOMPARE(c.names, QStringList({"brain-pc", "brain-pc.lan"}));
        // Unlike the names, the token keeps its case: the final AB is still in capitals.
        QCOMPARE(c.token, QByteArray("00ff00ff00ff00ff00ff00ff00ff00ffAB"));
    }

    void noNames() {
        // A key with an empty value is not the same as a missing key: here the list ends up empty,
        // while without the line it holds the host name and its .local form.
        const auto parsed = parseConfig("names =\n");
        QVERIFY(std::holds_alternative<AgentConfig>(parsed));
        QVERIFY(std::get<AgentConfig>(parsed).names.isEmpty());
    }

    // A token file that cannot serve stops the service, naming the file.
    void badTokenFile_data() {
        // An optional without a value means that no file is written at all; an empty array means a
        // file of zero bytes. The two must give different messages.
        QTest::addColumn<std::optional<QByteArray>>("content");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing") << std::optional<QByteArray>()
                                 << "cannot read the token file %1: No such file or directory";
        QTest::newRow("empty") << std::optional<QByteArray>("") << "the token file %1 is empty";
        // Whitespace is stripped before the check for emptiness, so this file counts as empty and
        // not as a token that is too short.
        QTest::newRow("only a newline")
            << std::optional<QByteArray>(" \n") << "the token file %1 is empty";
        const QString weak = "the token file %1 does not hold a token of at least 32 hex digits";
        QTest::newRow("short") << std::optional<QByteArray>("abc123\n") << weak;
        // At 40 characters the length would do, so the row fails on the characters alone: x is no
        // hex digit.
        QTest::newRow("not hex") << std::optional<QByteArray>(QByteArray(40, 'x')) << weak;
        // Either half would be accepted by itself. The space between them is inside the text,
        // where stripping the ends does not reach it.
        QTest::newRow("two tokens")
            << std::optional<QByteArray>(QByteArray(32, 'a') + " " + QByteArray(32, 'b')) << weak;
    }
    void badTokenFile() {
        QFETCH(std::optional<QByteArray>, content);
        QFETCH(QString, message);
        // tokenFile names its files by number, so nothing in the directory can be called absent.
        const QString path = content ? tokenFile(*content) : m_dir.filePath("absent");
        const auto parsed = parseConfig("token_file = " + path.toUtf8() + "\n");
        QVERIFY(std::holds_alternative<ConfigError>(parsed));
        QCOMPARE(std::get<ConfigError>(parsed).message, "line 1: token_file: " + message.arg(path));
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

    void mistakesNameTheirLine_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("message");
        // The blank second line is counted, so the number matches what an editor shows.
        QTest::newRow("unknown key") << QByteArray("listen = 127.0.0.1:8080\n\nlisten_port = 1\n")
                                     << "line 3: unknown key \"listen_port\"";
        QTest::newRow("no equals") << QByteArray("allow\n") << "line 1: expected \"key = value\"";
        // The second occurrence is the one reported, instead of the later value silently winning.
        QTest::newRow("twice") << QByteArray("power = on\npower = off\n")
                               << "line 2: \"power\" is given twice";
        // Names are not resolved for listen; it takes a numeric address.
        QTest::newRow("host name")
            << QByteArray("listen = brain.local:8080\n")
            << "line 1: listen: expected an address and port such as 127.0.0.1:8080 or [::1]:8080";
        // Port 0 would let the system choose a port that no client knows. The history tests do use
        // 0, but they set it on an AgentConfig directly, past this check.
        QTest::newRow("port 0")
            << QByteArray("listen = 127.0.0.1:0\n")
            << "line 1: listen: expected an address and port such as 127.0.0.1:8080 or [::1]:8080";
        // An IPv4 prefix has at most 32 bits.
        QTest::newRow("bad network") << QByteArray("allow = 10.0.0.0/33\n")
                                     << "line 1: allow: \"10.0.0.0/33\" is not a network such as "
                                        "192.168.1.0/24 or an address";
        // The comma leaves only empty entries, which are dropped. An allow list without entries is
        // a mistake, while names and containers may be empty.
        QTest::newRow("empty allow")
            << QByteArray("allow = ,\n") << "line 1: allow: expected at least one network";
        QTest::newRow("relative database") << QByteArray("database = history.db\n")
                                           << "line 1: database: expected an absolute path";
        QTest::newRow("interval zero")
            << QByteArray("sample_interval = 0\n")
            << "line 1: sample_interval: expected whole seconds from 1 to 3600";
        // The whole value has to be a number: 1m must not be read as 1 with the rest ignored.
        QTest::newRow("interval words")
            << QByteArray("sample_interval = 1m\n")
            << "line 1: sample_interval: expected whole seconds from 1 to 3600";
        QTest::newRow("threshold over 100")
            << QByteArray("cpu_threshold = 101\n")
            << "line 1: cpu_threshold: expected a percentage above 0 and at most 100";
        // Comparisons with NaN are false, so a check that only refuses values below or above the
        // limits would let it through.
        QTest::newRow("threshold nan")
            << QByteArray("cpu_threshold = nan\n")
            << "line 1: cpu_threshold: expected a percentage above 0 and at most 100";
        // A name with leading dashes could be taken for an option on a command line.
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
        // Each unit comes second in the list, after a valid name, so the check has to reach every
        // entry and the message has to quote the offending one. The type goes into the row name to
        // keep the rows apart.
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
        // Only the words on and off are taken, so a near miss is reported instead of being read as
        // off.
        QTest::newRow("power yes")
            << QByteArray("power = yes\n") << "line 1: power: expected on or off";
        QTest::newRow("bad host name") << QByteArray("names = brain-pc, a/b\n")
                                       << "line 1: names: \"a/b\" is not a valid name";
        QTest::newRow("relative token file") << QByteArray("token_file = token\n")
                                             << "line 1: token_file: expected an absolute path";
        QTest::newRow("relative socket") << QByteArray("docker_socket = docker.sock\n")
                                         << "line 1: docker_socket: expected an absolute path";
    }
    void mistakesNameTheirLine() {
        QFETCH(QByteArray, text);
        QFETCH(QString, message);
        const auto parsed = parseConfig(text);
        QVERIFY(std::holds_alternative<ConfigError>(parsed));
        // The whole message is compared, so any change of wording in the parser has to be made in
        // the table too.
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
        // The leading newline ties the match to the start of a line, so a commented-out token_file
        // line does not count.
        const QByteArray tokenLine = "\ntoken_file = /etc/kavrel-brain/token\n";
        // Without this check a changed example would make the replace below do nothing, and the
        // test would go on to read the token in /etc.
        QVERIFY(text.contains(tokenLine));
        text.replace(tokenLine, "\ntoken_file = " + tokenFile(QByteArray(64, 'e')).toUtf8() + '\n');
        const auto parsed = parseConfig(text);
        if (const auto* error = std::get_if<ConfigError>(&parsed))
            QFAIL(qPrintable(error->message));
        // Finding the substituted token shows that the line was in force and its file was read.
        QCOMPARE(std::get<AgentConfig>(parsed).token, QByteArray(64, 'e'));
    }

private:
    QString tokenFile(const QByteArray& content) {
        // A new number for each call keeps the files of earlier rows intact: a _data slot writes
        // them all before the first row runs.
        const QString path = m_dir.filePath(QString::number(++m_files));
        QFile file(path);
        // Ends the run when the file is not written in full, since a half-written token would make
        // a test fail for a misleading reason. On return the QFile is destroyed, which flushes and
        // closes it before the caller parses the path.
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }
    // Deletes the directory and the files in it when the test object goes.
    QTemporaryDir m_dir;
    int m_files = 0;
};

// Nothing here needs a window, so this main makes a QCoreApplication and runs without a display.
QTEST_GUILESS_MAIN(TestBrainConfig)
#include "test_brain_config.moc"

// The real kavrel-brain program as its owner and the system meet it: the signals it is sent,
// files that are not what they should be (a FIFO, a token others can read), a token replaced
// while it runs, and the owner's commands (--check-config, token rotate).
#include "fixture_server.h"
#include "owner_tools.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "brain_pairing.h"
#include "http_exchange.h"
#include "tls_client.h"

#include <QHostInfo>

#include <httplib.h>

#include <csignal>
#include <grp.h>
#include <sys/stat.h>

namespace {

const QByteArray firstToken(64, 'a');
const QByteArray secondToken(64, 'b');

// A private file (0600) holding `content`.
bool writePrivate(const QString& path, const QByteArray& content,
                  QFileDevice::Permissions mode = QFileDevice::ReadOwner |
                                                  QFileDevice::WriteOwner) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.setPermissions(mode) &&
           file.write(content) == content.size();
}

// A token file replaced as an editor or a script would: a whole new file renamed over it.
bool replaceToken(const QString& path, const QByteArray& content,
                  QFileDevice::Permissions mode = QFileDevice::ReadOwner |
                                                  QFileDevice::WriteOwner) {
    return writePrivate(path + ".new", content, mode) &&
           ::rename(QFile::encodeName(path + ".new").constData(),
                    QFile::encodeName(path).constData()) == 0;
}

// The real program with a config of its own in a temporary folder, on a free loopback port.
class Brain {
public:
    QString file(const QString& name) const { return dir.filePath(name); }
    QString tokenFile() const { return file("token"); }

    // The config, with `extra` lines after the closed ones every test needs.
    QString writeConfig(const QByteArray& extra = {}) const {
        const QString path = file("kavrel-brain.conf");
        writePrivate(path, QStringLiteral("listen = 127.0.0.1:%1\ndatabase = %2\n"
                                          "docker_socket = %3\n")
                                   .arg(port)
                                   .arg(file("history.db"), file("no-docker.sock"))
                                   .toUtf8() +
                               extra);
        return path;
    }
    QString writeConfigWithToken(const QByteArray& token = firstToken,
                                 const QByteArray& extra = {}) const {
        writePrivate(tokenFile(), token + '\n');
        return writeConfig("token_file = " + tokenFile().toUtf8() + '\n' + extra);
    }
    // With tls on, its key and certificate where tls renew puts them.
    QString writeConfigWithTls() const {
        return writeConfigWithToken(firstToken, "tls = on\ntls_cert = " + file("tls.crt").toUtf8() +
                                                    "\ntls_key = " + file("tls.key").toUtf8() +
                                                    '\n');
    }

    // The environment of an owner's command whose systemctl is a stand-in: it says the unit is
    // `active` or not, and passes a SIGHUP for the unit to this service. Its calls are logged
    // in systemctl.log.
    QProcessEnvironment withSystemctl(bool active) const {
        const QString bin = file("bin");
        QDir().mkpath(bin);
        const QByteArray script =
            "#!/bin/sh\n"
            "echo \"$*\" >>" +
            QFile::encodeName(file("systemctl.log")) +
            "\n"
            "case \"$1\" in\n"
            "is-active) exit " +
            (active ? "0" : "3") +
            ";;\n"
            "kill) [ \"$2 $3\" = \"--signal=HUP kavrel-brain.service\" ] && exec kill -HUP " +
            QByteArray::number(process.processId()) +
            ";;\n"
            "esac\nexit 1\n";
        writePrivate(bin + "/systemctl", script,
                     QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("PATH", bin + ":/usr/bin:/bin");
        return environment;
    }

    // The status of GET /metrics/hardware/current over TLS with `token`, 0 with no answer.
    int statusOverTls(const QByteArray& token) const {
        return statusOf(tlsExchange(port, "GET /metrics/hardware/current HTTP/1.1\r\nHost: "
                                          "127.0.0.1\r\nAuthorization: Bearer " +
                                              token + "\r\n\r\n")
                            .answer);
    }

    bool start(const QString& config) {
        process.start(QStringLiteral(KAVREL_BRAIN_EXECUTABLE), {"--config", config});
        return process.waitForStarted() && waitForLog("started");
    }
    bool waitForLog(const QByteArray& text, int timeoutMs = 10000) {
        return QTest::qWaitFor(
            [&] { return (log += process.readAllStandardError()).contains(text); }, timeoutMs);
    }
    void signal(int number) const { ::kill(pid_t(process.processId()), number); }

    // The status of GET /metrics/hardware/current with `token`, -1 with no answer.
    int statusWith(const QByteArray& token) const {
        httplib::Client client("127.0.0.1", port);
        client.set_connection_timeout(2);
        client.set_read_timeout(5);
        const auto answer = client.Get("/metrics/hardware/current",
                                       {{"Authorization", "Bearer " + token.toStdString()}});
        return answer ? answer->status : -1;
    }

    QTemporaryDir dir;
    QProcess process;
    QByteArray log;
    // Held while the program runs and between its runs: a port let go may go to a suite
    // running beside.
    const kavrel::fixture::ReservedPort reserved;
    const quint16 port = reserved.port();
};

// How the program ended: its exit code, or -signal when a signal ended it.
int endOf(QProcess& process) {
    if (!process.waitForFinished(5000))
        return 1000;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Runs the program to its end with `arguments`; its exit code and what it wrote.
struct Run {
    int code = 1000;
    QByteArray out;
    QByteArray err;
    qint64 ms = 0;
};
Run run(const QStringList& arguments,
        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setProcessEnvironment(environment);
    QElapsedTimer clock;
    clock.start();
    process.start(QStringLiteral(KAVREL_BRAIN_EXECUTABLE), arguments);
    Run result;
    result.code = endOf(process);
    result.ms = clock.elapsed();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

} // namespace

class TestBrainProgram : public QObject {
    Q_OBJECT

private slots:
    // SIGTERM (systemd's stop) and SIGINT (Ctrl+C) end it cleanly; SIGHUP (an operator's
    // "reload") does not end it; any other signal keeps its default.
    void signalsEndItOrNot_data() {
        QTest::addColumn<int>("number");
        QTest::addColumn<int>("end"); // exit code, -1 ended by the signal, 1000 still running
        QTest::newRow("SIGTERM") << int(SIGTERM) << 0;
        QTest::newRow("SIGINT") << int(SIGINT) << 0;
        QTest::newRow("SIGHUP") << int(SIGHUP) << 1000;
        QTest::newRow("SIGUSR1") << int(SIGUSR1) << -1;
    }
    void signalsEndItOrNot() {
        QFETCH(int, number);
        QFETCH(int, end);
        Brain brain;
        QVERIFY(brain.start(brain.writeConfigWithToken()));
        brain.signal(number);
        if (end == 1000) {
            QVERIFY(brain.waitForLog("SIGHUP: the token file"));
            QCOMPARE(brain.statusWith(firstToken), 200);
            brain.signal(SIGTERM);
            end = 0;
        }
        QCOMPARE(endOf(brain.process), end);
        if (end == 0)
            QVERIFY(brain.waitForLog("stopped", 1000));
    }

    // A file replaced by a new token is taken up on SIGHUP, without a restart: the old token
    // is refused within a second of the signal, the new one answered.
    void rotatedTokenOnSighup() {
        Brain brain;
        QVERIFY(brain.start(brain.writeConfigWithToken()));
        QCOMPARE(brain.statusWith(firstToken), 200);
        QVERIFY(replaceToken(brain.tokenFile(), secondToken + '\n'));
        QCOMPARE(brain.statusWith(firstToken), 200); // until it is told
        QElapsedTimer clock;
        clock.start();
        brain.signal(SIGHUP);
        QTRY_COMPARE_WITH_TIMEOUT(brain.statusWith(firstToken), 401, 1000);
        QVERIFY(clock.elapsed() < 1000);
        QCOMPARE(brain.statusWith(secondToken), 200);
        QVERIFY(brain.waitForLog("a new token is asked from now on"));
        brain.signal(SIGTERM);
        QCOMPARE(endOf(brain.process), 0);
    }

    // A new file the service refuses leaves the token it served, loudly: the service goes on
    // as it was rather than lock everyone out or take a file others can read.
    void refusedTokenOnSighupKeepsTheOld_data() {
        QTest::addColumn<QByteArray>("content"); // empty: a FIFO in its place
        QTest::addColumn<QFileDevice::Permissions>("mode");
        QTest::addColumn<QByteArray>("said");
        const QFileDevice::Permissions own = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        QTest::newRow("readable by others")
            << secondToken << (own | QFileDevice::ReadOther) << QByteArray("may be read by other");
        QTest::newRow("too long") << secondToken + "cd" << own
                                  << QByteArray("does not hold a token of 64 hex digits");
        QTest::newRow("a FIFO") << QByteArray() << own << QByteArray("is not a regular file");
    }
    void refusedTokenOnSighupKeepsTheOld() {
        QFETCH(QByteArray, content);
        QFETCH(QFileDevice::Permissions, mode);
        QFETCH(QByteArray, said);
        Brain brain;
        QVERIFY(brain.start(brain.writeConfigWithToken()));
        if (content.isEmpty()) {
            QVERIFY(QFile::remove(brain.tokenFile()));
            QCOMPARE(mkfifo(QFile::encodeName(brain.tokenFile()).constData(), 0600), 0);
        } else {
            QVERIFY(replaceToken(brain.tokenFile(), content, mode));
        }
        brain.signal(SIGHUP);
        QVERIFY(brain.waitForLog("the token read before is still the one asked"));
        QVERIFY2(brain.log.contains("<3>error: SIGHUP: the token file " +
                                    QFile::encodeName(brain.tokenFile()) + ' ' + said),
                 brain.log.constData());
        QCOMPARE(brain.statusWith(firstToken), 200);
        QCOMPARE(brain.statusWith(secondToken), 401);
        brain.signal(SIGTERM);
        QCOMPARE(endOf(brain.process), 0);
    }

    // A config or token file that cannot serve stops the start at once, naming the file,
    // rather than leave the service hanging on a FIFO or serving with a token others read.
    void refusedAtStart_data() {
        QTest::addColumn<QString>("which");      // config or token
        QTest::addColumn<QByteArray>("content"); // empty: a FIFO
        QTest::addColumn<QFileDevice::Permissions>("mode");
        QTest::addColumn<QByteArray>("said");
        const QFileDevice::Permissions own = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        QTest::newRow("config a FIFO")
            << "config" << QByteArray() << own << QByteArray(": not a regular file");
        QTest::newRow("token a FIFO")
            << "token" << QByteArray() << own << QByteArray(" is not a regular file");
        QTest::newRow("token readable by others")
            << "token" << firstToken << (own | QFileDevice::ReadOther)
            << QByteArray(" may be read by other users");
        QTest::newRow("token too long") << "token" << firstToken + firstToken << own
                                        << QByteArray(" does not hold a token of 64 hex digits");
        QTest::newRow("token too short") << "token" << firstToken.left(32) << own
                                         << QByteArray(" does not hold a token of 64 hex digits");
    }
    void refusedAtStart() {
        QFETCH(QString, which);
        QFETCH(QByteArray, content);
        QFETCH(QFileDevice::Permissions, mode);
        QFETCH(QByteArray, said);
        Brain brain;
        QString config = brain.writeConfigWithToken();
        const QString named = which == u"config" ? config : brain.tokenFile();
        QVERIFY(QFile::remove(named));
        if (content.isEmpty())
            QCOMPARE(mkfifo(QFile::encodeName(named).constData(), 0600), 0);
        else
            QVERIFY(writePrivate(named, content, mode));
        const Run result = run({"--config", config});
        // A refused config or token file: the status the unit does not restart on.
        QCOMPARE(result.code, 78);
        QVERIFY(result.ms < 2000);
        QVERIFY2(result.err.contains(QFile::encodeName(named) + said), result.err.constData());
    }

    // --check-config reads what the service would, says what is wrong or what it would serve,
    // and fails where the service would not start; it never starts serving.
    void checkConfig_data() {
        QTest::addColumn<QByteArray>("extra");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("said");
        QTest::newRow("closed") << QByteArray() << 0
                                << QByteArray("token      none asked (no token_file)");
        QTest::newRow("control open")
            << QByteArray("containers = web\npower = on\nservices = nginx\n") << 0
            << QByteArray("services   nginx\n  containers web (through ");
        QTest::newRow("a bad line")
            << QByteArray("listn = 1\n") << 1 << QByteArray("would not start: ");
        QTest::newRow("unreachable listen") << QByteArray("allow = 192.168.1.0/24\n") << 1
                                            << QByteArray("takes clients that no network of allow");
    }
    void checkConfig() {
        QFETCH(QByteArray, extra);
        QFETCH(int, code);
        QFETCH(QByteArray, said);
        Brain brain;
        const QString config = brain.writeConfig(extra);
        for (const QStringList& arguments : {QStringList{"--check-config", config},
                                             QStringList{"--config", config, "--check-config"}}) {
            const Run result = run(arguments);
            QCOMPARE(result.code, code);
            QVERIFY2(result.out.contains(said), result.out.constData());
            if (code == 0)
                QVERIFY(result.out.contains(
                    QStringLiteral("listen     127.0.0.1:%1 (this machine only)")
                        .arg(brain.port)
                        .toUtf8()));
        }
        QVERIFY(!QFile::exists(brain.file("history.db"))); // nothing was started
    }

    void checkConfigOfTheToken() {
        Brain brain;
        const QString config = brain.writeConfigWithToken();
        Run result = run({"--check-config", config});
        QCOMPARE(result.code, 0);
        QVERIFY(result.out.contains("asked of every request but GET /health, from " +
                                    QFile::encodeName(brain.tokenFile())));
        QVERIFY(QFile(brain.tokenFile())
                    .setPermissions(QFileDevice::ReadOwner | QFileDevice::ReadOther));
        result = run({"--check-config", config});
        QCOMPARE(result.code, 1);
        QVERIFY2(result.out.contains("may be read by other users"), result.out.constData());
    }

    // --check-config says whether the polkit rule is the one --write-polkit-rule makes of the
    // config: one for other units, or none where control is open, leaves the service refused
    // by systemd and logind.
    void checkConfigOfThePolkitRule_data() {
        kavrel::brain::ControlConfig nginxOnly;
        nginxOnly.services = QStringList{"nginx"};
        QTest::addColumn<QByteArray>("opened"); // config lines
        QTest::addColumn<QByteArray>("rule");   // "made": the config's own; "" none
        QTest::addColumn<QString>("said");
        QTest::newRow("the config's own")
            << QByteArray("services = nginx\npower = on\n") << QByteArray("made")
            << "%1 allows what this config opens";
        QTest::newRow("the rule of another config")
            << QByteArray("services = nginx, ollama\n")
            << kavrel::brain::polkitRule(nginxOnly,
                                         QStringLiteral("/etc/kavrel-brain/kavrel-brain.conf"))
            << "wrong: %1 is not the rule of this config";
        QTest::newRow("none, control open")
            << QByteArray("power = on\n") << QByteArray() << "wrong: no rule in %1";
        QTest::newRow("none, nothing open")
            << QByteArray() << QByteArray() << "no rule in %1, and none needed";
    }
    void checkConfigOfThePolkitRule() {
        QFETCH(QByteArray, opened);
        QFETCH(QByteArray, rule);
        QFETCH(QString, said);
        Brain brain;
        const QString config = brain.writeConfig(opened);
        const QString rulePath = brain.file("50-kavrel-brain.rules");
        if (rule == "made") {
            const auto loaded = kavrel::brain::loadConfig(config);
            QVERIFY(std::holds_alternative<kavrel::brain::AgentConfig>(loaded));
            rule = kavrel::brain::polkitRule(std::get<kavrel::brain::AgentConfig>(loaded).control,
                                             config);
        }
        if (!rule.isEmpty())
            QVERIFY(writePrivate(rulePath, rule));
        QString text;
        QTextStream out(&text);
        QCOMPARE(kavrel::brain::checkConfig(config, out, rulePath), 0);
        out.flush();
        QVERIFY2(text.contains("  polkit     " + said.arg(rulePath)), qPrintable(text));
    }

    // token rotate: a new token put in place whole, with the file's group and mode 0640, shown
    // once, and the running service told through systemd (here a stand-in systemctl that
    // signals the test's own service): the old token is refused from then on.
    void tokenRotate_data() {
        QTest::addColumn<bool>("active"); // what systemctl says of the unit
        QTest::newRow("service running under systemd") << true;
        QTest::newRow("no service running") << false;
    }
    void tokenRotate() {
        QFETCH(bool, active);
        Brain brain;
        const QString config = brain.writeConfigWithToken();
        QVERIFY(brain.start(config));
        struct stat before {};
        QCOMPARE(stat(QFile::encodeName(brain.tokenFile()).constData(), &before), 0);

        const QProcessEnvironment environment = brain.withSystemctl(active);
        const Run result = run({"token", "rotate", "--config", config}, environment);
        QCOMPARE(result.code, 0);

        QFile file(brain.tokenFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray token = file.readAll().trimmed();
        QCOMPARE(token.size(), 64);
        QVERIFY(token != firstToken);
        QCOMPARE(result.out.count(token), 1);
        struct stat after {};
        QCOMPARE(stat(QFile::encodeName(brain.tokenFile()).constData(), &after), 0);
        QCOMPARE(after.st_mode & 07777, 0640u);
        // The package's group where there is one, as on a Brain PC.
        const group* service = getgrnam("kavrel-brain");
        QCOMPARE(after.st_gid, service ? service->gr_gid : before.st_gid);
        QCOMPARE(after.st_uid, geteuid());
        QCOMPARE(QDir(brain.dir.path()).entryList({"token*"}), QStringList{"token"});

        QFile calls(brain.file("systemctl.log"));
        QVERIFY(calls.open(QIODevice::ReadOnly));
        if (active) {
            QCOMPARE(calls.readAll(), "is-active --quiet kavrel-brain.service\n"
                                      "kill --signal=HUP kavrel-brain.service\n");
            QVERIFY(result.out.contains("was told (SIGHUP)"));
            QTRY_COMPARE_WITH_TIMEOUT(brain.statusWith(firstToken), 401, 1000);
            QCOMPARE(brain.statusWith(token), 200);
        } else {
            QCOMPARE(calls.readAll(), "is-active --quiet kavrel-brain.service\n");
            QVERIFY(result.out.contains("is not active"));
            QCOMPARE(brain.statusWith(firstToken), 200);
            brain.signal(SIGHUP);
            QTRY_COMPARE_WITH_TIMEOUT(brain.statusWith(token), 200, 1000);
        }
        brain.signal(SIGTERM);
        QCOMPARE(endOf(brain.process), 0);
    }

    // Pairing from the command line: tls renew makes the key the service serves, pair prints the
    // one code of it (its pin that of the certificate served, the token the one asked), pair
    // --rotate a new code whose old token is refused within a second, and a renewed key is
    // served at once, under another pin.
    void pairing() {
        Brain brain;
        const QString config = brain.writeConfigWithTls();
        const Run made = run({"tls", "renew", "--config", config}, brain.withSystemctl(false));
        QVERIFY2(made.code == 0, made.err.constData());
        struct stat key {};
        QCOMPARE(stat(QFile::encodeName(brain.file("tls.key")).constData(), &key), 0);
        QCOMPARE(key.st_mode & 07777, 0640u);
        QVERIFY(brain.start(config));
        QVERIFY(brain.log.contains("over TLS, key SHA256:"));
        QCOMPARE(statusOf(exchange(brain.port, get("/health"))), 400); // plain HTTP

        const auto codeOf = [](const Run& result) {
            const QList<QByteArray> lines = result.out.split('\n');
            return lines.size() == 2 && lines.at(1).isEmpty()
                       ? kavrel::BrainPairing::parse(QString::fromUtf8(lines.at(0)))
                       : std::nullopt;
        };
        const Run paired = run({"pair", "--config", config}, brain.withSystemctl(true));
        QCOMPARE(paired.code, 0);
        const auto code = codeOf(paired);
        QVERIFY2(code, paired.out.constData());
        QCOMPARE(code->name, QHostInfo::localHostName());
        QCOMPARE(code->token, firstToken);
        QCOMPARE(code->pin, tlsExchange(brain.port, get("/health")).pin);
        QCOMPARE(brain.statusOverTls(code->token), 200);

        const Run rotated =
            run({"pair", "--rotate", "--config", config}, brain.withSystemctl(true));
        QCOMPARE(rotated.code, 0);
        const auto fresh = codeOf(rotated);
        QVERIFY2(fresh, rotated.out.constData());
        QVERIFY(rotated.err.contains("was told (SIGHUP)"));
        QCOMPARE(fresh->pin, code->pin);
        QVERIFY(fresh->token != code->token);
        QElapsedTimer clock;
        clock.start();
        QTRY_COMPARE_WITH_TIMEOUT(brain.statusOverTls(code->token), 401, 1000);
        QVERIFY(clock.elapsed() < 1000);
        QCOMPARE(brain.statusOverTls(fresh->token), 200);

        const Run renewed = run({"tls", "renew", "--config", config}, brain.withSystemctl(true));
        QVERIFY2(renewed.code == 0, renewed.err.constData());
        QVERIFY(renewed.out.contains("paired again"));
        QVERIFY(brain.waitForLog("a new key from now on"));
        const QByteArray served = tlsExchange(brain.port, get("/health")).pin;
        QVERIFY(served != code->pin);
        const auto again = codeOf(run({"pair", "--config", config}, brain.withSystemctl(true)));
        QVERIFY(again);
        QCOMPARE(again->pin, served);
        QCOMPARE(brain.statusOverTls(again->token), 200);
        brain.signal(SIGTERM);
        QCOMPARE(endOf(brain.process), 0);
    }

    // A code is given only for what a dashboard can pair with: a Brain PC over TLS.
    void pairNeedsTls() {
        Brain brain;
        const Run withoutTls = run({"pair", "--config", brain.writeConfigWithToken()});
        QCOMPARE(withoutTls.code, 1);
        QVERIFY(withoutTls.out.isEmpty());
        QVERIFY2(withoutTls.err.contains("sets tls = off: a dashboard pairs over TLS"),
                 withoutTls.err.constData());
    }

    void tokenRotateNeedsATokenFile() {
        Brain brain;
        const Run result = run({"token", "rotate", "--config", brain.writeConfig()});
        QCOMPARE(result.code, 1);
        QVERIFY(result.err.contains("sets no token_file"));
    }
};

QTEST_GUILESS_MAIN(TestBrainProgram)
#include "test_brain_program.moc"

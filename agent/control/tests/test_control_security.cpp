// What the config has not opened is refused: 403, logged, and nothing reaches systemd,
// Docker's controls or logind.

#include "control_harness.h"

#include <QRegularExpression>

using namespace kavrel::brain;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Pairs a config with a request it does not open, one pair per data row, and lets a single test
// method judge them. The method starts a fake machine, sends the request, waits out the power
// delay, then compares the calls the fakes recorded. systemd and logind must have seen nothing;
// Docker may have been asked to inspect a container, since an id has to be resolved before its
// name can be checked. ControlConfig is made a metatype so that it can be a data column.
Q_DECLARE_METATYPE(kavrel::brain::ControlConfig)

class TestControlSecurity : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void refused_data() {
        QTest::addColumn<ControlConfig>("config");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("dockerReads"); // what Docker may be asked to find the name

        ControlConfig nginxOnly;
        nginxOnly.services = {u"nginx"_s};
        // One open container, and not the one the rows ask for: the routes then have a name to
        // compare with and must look the id up.
        nginxOnly.containers = {u"n8n"_s};
        const ControlConfig closed; // the defaults: nothing open
        const QStringList none;
        const QString netdata = QString(64, u'a').left(12);
        const QStringList inspect{u"GET /containers/%1/json"_s.arg(netdata)};

        QTest::newRow("unit, nothing configured")
            << closed << QByteArray("POST") << u"/services/nginx/start"_s << none;
        QTest::newRow("unit not in the config")
            << nginxOnly << QByteArray("POST") << u"/services/ollama/restart"_s << none;
        QTest::newRow("unit in other letter case")
            << nginxOnly << QByteArray("POST") << u"/services/NGINX/stop"_s << none;
        QTest::newRow("unit by another spelling")
            << nginxOnly << QByteArray("POST") << u"/services/nginx.service/stop"_s << none;
        // The name carries a line break and a made-up log entry. The expected message allows no
        // line break, so the name has to be logged on one line.
        QTest::newRow("unit name forging a second log line")
            << nginxOnly << QByteArray("POST")
            << u"/services/x\nclient=10.0.0.9 action=service start target=nginx/start"_s << none;
        QTest::newRow("unit with an encoded slash")
            << nginxOnly << QByteArray("POST") << u"/services/nginx%2F..%2Follama/start"_s << none;
        // %2578 decodes to the text %78, and only a second decoding would give "x" and so "nginx",
        // which is open.
        QTest::newRow("unit whose name decodes to a listed one only twice")
            << nginxOnly << QByteArray("POST") << u"/services/ngin%2578/start"_s << none;
        // With no container open, no name could match, so the refusal comes without asking Docker.
        QTest::newRow("container, nothing configured")
            << closed << QByteArray("POST") << u"/docker/%1/start"_s.arg(netdata) << none;
        // The inspect is the only request allowed: it turns the id into a name, and no stop
        // follows.
        QTest::newRow("container not listed")
            << nginxOnly << QByteArray("POST") << u"/docker/%1/stop"_s.arg(netdata) << inspect;
        QTest::newRow("logs of a container not listed")
            << nginxOnly << QByteArray("GET") << u"/docker/%1/logs"_s.arg(netdata) << inspect;
        QTest::newRow("reboot, power off")
            << nginxOnly << QByteArray("POST") << u"/system/reboot"_s << none;
        QTest::newRow("shutdown, power off")
            << closed << QByteArray("POST") << u"/system/shutdown"_s << none;
    }
    void refused() {
        QFETCH(ControlConfig, config);
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QStringList, dockerReads);
        const auto machine = startedMachine();
        QVERIFY(machine);
        config.dockerSocket = machine->dockerSocket();
        ControlLimits limits;
        // Shortened so that the wait below outlasts it.
        limits.powerDelay = 200ms;
        {
            ControlRoutes control(config, machine->agentBus(), limits);
            // One line per request, whatever the request holds.
            QTest::ignoreMessage(
                QtInfoMsg,
                QRegularExpression(
                    u"^client=192\\.168\\.1\\.20 action=[^\\n]* result=403 \\([^\\n]*\\)$"_s));
            QCOMPARE(request(control, method, path).status, 403);
            QTest::qWait(500); // longer than the power delay: a reboot would have come by now
        }
        // Compared after the routes are destroyed, so a call made while they shut down would show
        // as well.
        QCOMPARE(machine->systemd.calls, QStringList{});
        QCOMPARE(machine->logind.calls, QStringList{});
        QCOMPARE(machine->docker.requests, dockerReads);
    }
};

QTEST_GUILESS_MAIN(TestControlSecurity)
#include "test_control_security.moc"

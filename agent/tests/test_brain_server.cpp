// The HTTP side against real connections on 127.0.0.1: paths, methods, garbage, the
// size and time limits, the connection cap and the allow list.
#include "agent_fixture.h"
#include "http_exchange.h"
#include "http_server.h"

#include <QTest>

#include <nlohmann/json.hpp>

using namespace kavrel::brain;
using namespace std::chrono_literals;

namespace {

ServerLimits testLimits() {
    ServerLimits limits;
    limits.workers = 2;
    limits.maxConnections = 3;
    limits.maxRequestBytes = 4096;
    limits.readTimeout = 400ms;
    limits.writeTimeout = 1000ms;
    return limits;
}

const QList<Subnet> loopback{QHostAddress::parseSubnet(QStringLiteral("127.0.0.0/8"))};

} // namespace

class TestBrainServer : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        m_fixture = std::make_unique<AgentFixture>(30);
        m_server = std::make_unique<AgentServer>(testLimits(), loopback,
                                                 QList<AgentRoutes*>{&m_fixture->reads});
        const auto bound = m_server->start(QHostAddress::LocalHost, 0);
        QVERIFY(std::holds_alternative<quint16>(bound));
        m_port = std::get<quint16>(bound);
    }
    void cleanupTestCase() {
        m_server.reset();
        m_fixture.reset();
    }

    // /health names the extras the Brain serves, an empty list when there are none.
    void healthNamesFeatures() {
        ReadRoutes withLogs(m_fixture->live, m_fixture->history, m_fixture->insights, 90,
                            &QDateTime::currentDateTime, {QStringLiteral("service-logs")});
        const auto health = [](ReadRoutes& routes) {
            return routes.handle({"GET", QStringLiteral("/health"), {}, {}}).value().body;
        };
        QCOMPARE(health(m_fixture->reads), QByteArray(R"({"features":[],"status":"ok"})"));
        QCOMPARE(health(withLogs), QByteArray(R"({"features":["service-logs"],"status":"ok"})"));
    }

    void statuses_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        QTest::newRow("health") << get("/health") << 200;
        QTest::newRow("current") << get("/metrics/hardware/current") << 200;
        QTest::newRow("history")
            << get("/metrics/hardware/"
                   "history?from=2024-03-01T14:05:09.120&to=2024-03-08T14:05:09.120517")
            << 200;
        QTest::newRow("events") << get("/metrics/events/cpu?limit=5") << 200;
        QTest::newRow("weekly") << get("/metrics/summary/weekly") << 200;
        QTest::newRow("prometheus") << get("/metrics") << 200;
        QTest::newRow("post to a read") << get("/health", "POST") << 405;
        QTest::newRow("delete a read") << get("/metrics/hardware/current", "DELETE") << 405;
        QTest::newRow("head") << get("/health", "HEAD") << 405;
        QTest::newRow("unknown path") << get("/metrics/hardware") << 404;
        QTest::newRow("trailing slash") << get("/health/") << 404;
        QTest::newRow("dot segments") << get("/metrics/../health") << 404;
        QTest::newRow("encoded slash") << get("/services/a%2Fb/start", "POST") << 404;
        QTest::newRow("history without range") << get("/metrics/hardware/history") << 400;
        QTest::newRow("history range reversed")
            << get("/metrics/hardware/"
                   "history?from=2024-03-08T00:00:00.000&to=2024-03-01T00:00:00.000")
            << 400;
        QTest::newRow("history bad date")
            << get("/metrics/hardware/history?from=yesterday&to=now") << 400;
        QTest::newRow("limit zero") << get("/metrics/events/cpu?limit=0") << 400;
        QTest::newRow("limit words") << get("/metrics/events/cpu?limit=five") << 400;
        QTest::newRow("asterisk") << get("*", "OPTIONS") << 400;
        static const char tlsHello[] = "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03 hello\r\n\r\n";
        QTest::newRow("garbage") << QByteArray(tlsHello, sizeof tlsHello - 1) << 400;
        QTest::newRow("no version") << QByteArray("GET /health\r\n\r\n") << 400;
        QTest::newRow("header too long")
            << QByteArray("GET /health HTTP/1.1\r\nX-Pad: " + QByteArray(8000, 'a') + "\r\n\r\n")
            << 413;
        QTest::newRow("endless headers")
            << QByteArray("GET /health HTTP/1.1\r\n" + QByteArray("X-A: b\r\n").repeated(1000) +
                          "\r\n")
            << 413;
        QTest::newRow("body never read")
            << QByteArray("POST /nope HTTP/1.1\r\nContent-Length: 99999999\r\n\r\nabc") << 404;
    }
    void statuses() {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        const QByteArray response = exchange(m_port, request);
        QCOMPARE(statusOf(response), status);
        // Errors say what went wrong in the same JSON shape as the answers.
        const QByteArray body = response.mid(response.indexOf("\r\n\r\n") + 4);
        if (status != 200 && !body.isEmpty())
            QVERIFY(nlohmann::json::parse(body.toStdString(), nullptr, false).contains("detail"));
    }

    // What a client accepts does not make the service compress (brotli of a week's
    // history took seconds of CPU).
    void answersAreNotCompressed() {
        const QByteArray response = exchange(m_port, "GET /metrics/hardware/current HTTP/1.1\r\n"
                                                     "Accept-Encoding: gzip, deflate, br\r\n\r\n");
        QCOMPARE(statusOf(response), 200);
        QVERIFY(!response.toLower().contains("content-encoding"));
        QVERIFY(response.contains("\"top_cpu_processes\""));
    }

    // A client that sends half a request is cut off at the read time-out with 408, while
    // others are answered meanwhile.
    void slowClientTimesOut() {
        QObject owner;
        QTcpSocket* slow = connectTo(m_port, &owner);
        slow->write("GET /health HTTP/1.1\r\n");
        slow->flush();
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(statusOf(exchange(m_port, get("/health"))), 200);
        QVERIFY(clock.elapsed() < 300);
        const QByteArray cut = readToClose(slow);
        QCOMPARE(statusOf(cut), 408);
        QVERIFY2(clock.elapsed() >= 350 && clock.elapsed() < 1500,
                 qPrintable(QString::number(clock.elapsed())));
    }

    // Past the cap a connection is refused at once instead of waiting in a queue.
    void connectionCap() {
        // Held connections stay held however slowly this test runs: the read time-out would
        // otherwise free them behind its back.
        ServerLimits limits = testLimits();
        limits.readTimeout = 60s;
        AgentServer capped(limits, loopback, {&m_fixture->reads});
        const auto bound = capped.start(QHostAddress::LocalHost, 0);
        QVERIFY(std::holds_alternative<quint16>(bound));
        const quint16 port = std::get<quint16>(bound);
        QObject owner;
        QList<QTcpSocket*> held;
        for (int i = 0; i < 3; ++i) {
            held << connectTo(port, &owner);
            held.last()->write("GET /health HTTP/1.1\r\n");
            held.last()->flush();
        }
        // They count once the accepting thread has taken them; until then a probe is
        // answered like any other.
        QTRY_COMPARE_WITH_TIMEOUT(statusOf(exchange(port, get("/health"))), 503, 5000);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(statusOf(exchange(port, get("/health"))), 503);
        QVERIFY(clock.elapsed() < 300);
        for (QTcpSocket* socket : held)
            socket->disconnectFromHost();
        QTRY_COMPARE_WITH_TIMEOUT(statusOf(exchange(port, get("/health"))), 200, 5000);
    }

    void notAllowedIsRefusedAndLogged() {
        AgentServer guarded(testLimits(),
                            {QHostAddress::parseSubnet(QStringLiteral("192.168.1.0/24"))},
                            {&m_fixture->reads});
        const auto bound = guarded.start(QHostAddress::LocalHost, 0);
        QVERIFY(std::holds_alternative<quint16>(bound));
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^refused 127\\.0\\.0\\.1: ")));
        // Closed without a word: a stranger learns nothing of what answers here.
        QCOMPARE(exchange(std::get<quint16>(bound), get("/health")), QByteArray());
    }

    void portInUseIsReported() {
        AgentServer second(testLimits(), loopback, {&m_fixture->reads});
        QVERIFY(std::holds_alternative<QString>(second.start(QHostAddress::LocalHost, m_port)));
    }

    // The in-memory path the fuzzer drives answers as the socket does.
    void answerWithoutSocket() {
        const QByteArray answer = m_server->answer(get("/health"), QHostAddress::LocalHost);
        QCOMPARE(statusOf(answer), 200);
        QVERIFY(answer.endsWith("{\"features\":[],\"status\":\"ok\"}"));
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^refused 10\\.1\\.1\\.1: ")));
        QCOMPARE(m_server->answer(get("/health"), QHostAddress("10.1.1.1")), QByteArray());
    }

private:
    std::unique_ptr<AgentFixture> m_fixture;
    std::unique_ptr<AgentServer> m_server;
    quint16 m_port = 0;
};

QTEST_GUILESS_MAIN(TestBrainServer)
#include "test_brain_server.moc"

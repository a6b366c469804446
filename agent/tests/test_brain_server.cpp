// The HTTP side against real connections on 127.0.0.1: paths, methods, garbage, the
// size and time limits, the connection cap, the allow list and the rules every request
// meets before the routes (token, Host, the marks of a browser, bodies).
#include "agent_fixture.h"
#include "http_exchange.h"
#include "http_server.h"

#include <QHostInfo>
#include <QTest>

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <mutex>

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
    limits.refusalLogInterval = 0ms; // each refusal a line of its own, at once
    return limits;
}

const QList<Subnet> loopback{QHostAddress::parseSubnet(QStringLiteral("127.0.0.0/8"))};

const QByteArray token = "0123456789abcdef0123456789abcdef";

// Stands for the control routes: answers one command and counts who got that far.
class CountingRoutes final : public AgentRoutes {
public:
    std::optional<AgentResponse> handle(const AgentRequest& request) override {
        if (request.path != u"/docker/web/stop")
            return std::nullopt;
        ++reached;
        return AgentResponse{200, "{}"};
    }
    std::atomic<int> reached{0};
};

// Holds each health check until released, as a worker busy with a slow answer would.
class BlockingHealth final : public AgentRoutes {
public:
    std::optional<AgentResponse> handle(const AgentRequest& request) override {
        if (request.path != u"/health")
            return std::nullopt;
        ++entered;
        std::unique_lock lock(m_mutex);
        m_released.wait_for(lock, 10s, [this] { return m_open; });
        return AgentResponse{200, "{}"};
    }
    void release() {
        {
            const std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_released.notify_all();
    }
    std::atomic<int> entered{0};

private:
    std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_open = false;
};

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

    // /health names the extras the Brain serves, an empty list when there are none, says
    // when the other requests need a token, and which version answers.
    void healthNamesFeatures() {
        ReadRoutes withLogs(m_fixture->live, m_fixture->history, m_fixture->insights, 90,
                            &QDateTime::currentDateTime, {{QStringLiteral("service-logs")}});
        ReadRoutes withToken(m_fixture->live, m_fixture->history, m_fixture->insights, 90,
                             &QDateTime::currentDateTime, {{}, true});
        const auto health = [](ReadRoutes& routes) {
            return routes.handle({"GET", QStringLiteral("/health"), {}, {}}).value().body;
        };
        const QByteArray version = ",\"version\":\"" KAVREL_BRAIN_VERSION "\"}";
        QCOMPARE(health(m_fixture->reads), R"({"features":[],"status":"ok")" + version);
        QCOMPARE(health(withLogs), R"({"features":["service-logs"],"status":"ok")" + version);
        QCOMPARE(health(withToken), R"({"auth":"bearer","features":[],"status":"ok")" + version);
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
            << QByteArray("POST /nope HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                          "application/json\r\nContent-Length: 99999999\r\n\r\nabc")
            << 404;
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
                                                     "Host: 127.0.0.1\r\n"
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

    // Past the caps of heads being read a new connection still gets its place: the oldest
    // of the address holding the most is closed with 503 instead.
    void evictedForANewConnection_data() {
        QTest::addColumn<QList<int>>("held"); // 127.0.0.x, oldest first
        QTest::addColumn<int>("from");        // the new connection's
        QTest::addColumn<int>("evicted");     // which of the held
        QTest::newRow("its own address over its cap") << QList<int>{2, 2} << 2 << 0;
        QTest::newRow("all places taken: the address holding the most")
            << QList<int>{2, 3, 3} << 4 << 1;
        QTest::newRow("all places taken, equal shares: the oldest")
            << QList<int>{2, 3, 4} << 5 << 0;
        QTest::newRow("its own address over its cap, not the oldest")
            << QList<int>{3, 2, 2} << 2 << 1;
    }
    void evictedForANewConnection() {
        QFETCH(QList<int>, held);
        QFETCH(int, from);
        QFETCH(int, evicted);
        // Held connections stay held however slowly this test runs: the read time-out would
        // otherwise free them behind its back.
        ServerLimits limits = testLimits();
        limits.maxPerSource = 2;
        limits.readTimeout = 60s;
        AgentServer capped(limits, loopback, {&m_fixture->reads});
        const auto bound = capped.start(QHostAddress::LocalHost, 0);
        QVERIFY(std::holds_alternative<quint16>(bound));
        const quint16 port = std::get<quint16>(bound);
        QObject owner;
        QList<QTcpSocket*> sockets;
        for (const int address : held) {
            sockets << connectFrom(QHostAddress(0x7f000000 + quint32(address)), port, &owner);
            sockets.last()->write("GET /health HTTP/1.1\r\n");
            sockets.last()->flush();
            // Each in the service's hands before the next: the order is what is judged.
            QTest::qWait(50);
        }
        // A head that is not yet whole either: it needs a place while it comes.
        QTcpSocket* newcomer = connectFrom(QHostAddress(0x7f000000 + quint32(from)), port, &owner);
        newcomer->write("GET /health HTTP/1.1\r\n");
        newcomer->flush();
        QCOMPARE(statusOf(readToClose(sockets[evicted])), 503);
        for (int i = 0; i < sockets.size(); ++i)
            QCOMPARE(sockets[i]->state() == QAbstractSocket::ConnectedState, i != evicted);
        newcomer->write("Host: 127.0.0.1\r\n\r\n");
        QCOMPARE(statusOf(readToClose(newcomer)), 200);
    }

    // Whole requests wait for a worker in places of their own: past them, 503 at once; those
    // that show the token have places no request without it can take.
    void waitingPlaces() {
        ServerLimits limits = testLimits();
        limits.maxPerSource = 2;
        BlockingHealth blocking;
        AgentServer capped(limits, loopback, {&blocking, &m_fixture->reads},
                           RequestRules{token, {}});
        const auto bound = capped.start(QHostAddress::LocalHost, 0);
        QVERIFY(std::holds_alternative<quint16>(bound));
        const quint16 port = std::get<quint16>(bound);
        QObject owner;
        // Three health checks without the token: the two workers, and one waiting.
        QList<QTcpSocket*> waiting;
        for (int i = 0; i < 3; ++i) {
            waiting << connectFrom(QHostAddress(0x7f000002 + quint32(i)), port, &owner);
            waiting.last()->write(get("/health"));
            waiting.last()->flush();
        }
        QTRY_COMPARE_WITH_TIMEOUT(blocking.entered.load(), 2, 5000);
        QTest::qWait(100); // the third reaches its place
        QCOMPARE(statusOf(exchange(port, get("/health"), QHostAddress(0x7f000005))), 503);
        // With the token: a place of its own, answered once a worker is free.
        QTcpSocket* proven = connectTo(port, &owner);
        proven->write("GET /metrics/hardware/current HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                      "Authorization: Bearer " +
                      token + "\r\n\r\n");
        proven->flush();
        QTest::qWait(100);
        QCOMPARE(proven->state(), QAbstractSocket::ConnectedState);
        blocking.release();
        QCOMPARE(statusOf(readToClose(proven)), 200);
        for (QTcpSocket* socket : waiting)
            QCOMPARE(statusOf(readToClose(socket)), 200);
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

    // Who may drive the service: a request breaking a rule is answered with the rule's status
    // and logged, and never reaches a route.
    void requestRules_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("headers");
        QTest::addColumn<int>("status");
        const QByteArray host = "Host: 127.0.0.1:8080\r\n";
        const QByteArray bearer = "Authorization: Bearer " + token + "\r\n";
        const QByteArray ok = host + bearer;
        const QByteArray hostName = QHostInfo::localHostName().toUtf8();
        struct Row {
            const char* name;
            QByteArray method, target, headers;
            int status;
        };
        const Row rows[] = {
            // The token, on a read, a command and the health check.
            {"read, no token", "GET", "/metrics/hardware/current", host, 401},
            {"command, no token", "POST", "/docker/web/stop", host, 401},
            {"health, no token", "GET", "/health", host, 200},
            {"read, wrong token", "GET", "/metrics/hardware/current",
             host + "Authorization: Bearer 0123456789abcdef0123456789abcdee\r\n", 401},
            {"command, wrong token", "POST", "/docker/web/stop",
             host + "Authorization: Bearer " + token.left(31) + "\r\n", 401},
            {"command, token longer", "POST", "/docker/web/stop",
             host + "Authorization: Bearer " + token + "0\r\n", 401},
            {"command, token as Basic", "POST", "/docker/web/stop",
             host + "Authorization: Basic " + token + "\r\n", 401},
            {"command, token twice", "POST", "/docker/web/stop", host + bearer + bearer, 401},
            {"read, token", "GET", "/metrics/hardware/current", ok, 200},
            {"command, token", "POST", "/docker/web/stop", ok, 200},
            {"health, token", "GET", "/health", ok, 200},
            {"health, wrong token", "GET", "/health",
             host + "Authorization: Bearer 0123456789abcdef0123456789abcdee\r\n", 401},
            {"command, scheme in capitals", "POST", "/docker/web/stop",
             host + "authorization: BEARER " + token + "\r\n", 200},
            {"health by POST, no token", "POST", "/health", host, 401},
            // What browsers add to a page's requests; the dashboard sends neither.
            {"Origin of another site", "POST", "/docker/web/stop",
             ok + "Origin: http://cats.example\r\n", 403},
            {"Origin of loopback", "POST", "/docker/web/stop",
             ok + "Origin: http://127.0.0.1:8080\r\n", 403},
            {"Origin null", "GET", "/health", host + "Origin: null\r\n", 403},
            {"Sec-Fetch-Site cross-site", "POST", "/docker/web/stop",
             ok + "Sec-Fetch-Site: cross-site\r\n", 403},
            {"Sec-Fetch-Site same-site", "GET", "/metrics/hardware/current",
             ok + "Sec-Fetch-Site: same-site\r\n", 403},
            {"Sec-Fetch-Site same-origin", "GET", "/health",
             host + "Sec-Fetch-Site: same-origin\r\n", 403},
            {"Sec-Fetch-Site none (typed address)", "GET", "/metrics/hardware/current",
             ok + "Sec-Fetch-Site: none\r\n", 200},
            // Host: a rebinding page sends its own name.
            {"Host IPv4 without port", "POST", "/docker/web/stop",
             "Host: 192.168.1.50\r\n" + bearer, 200},
            {"Host IPv6", "POST", "/docker/web/stop", "Host: [::1]:8080\r\n" + bearer, 200},
            {"Host IPv6 without port", "GET", "/health", "Host: [fe80::1]\r\n", 200},
            {"Host IPv6 without brackets", "GET", "/health", "Host: ::1\r\n", 421},
            {"Host localhost", "GET", "/health", "Host: localhost:8080\r\n", 200},
            {"Host LOCALHOST", "GET", "/health", "Host: LOCALHOST\r\n", 200},
            {"Host configured name", "GET", "/health", "Host: brain-pc:8080\r\n", 200},
            {"Host configured name in capitals", "GET", "/health", "Host: Brain-PC.Local\r\n", 200},
            {"Host attacker", "GET", "/metrics/hardware/current",
             "Host: attacker.example:8080\r\n" + bearer, 421},
            {"Host attacker without port", "GET", "/health", "Host: attacker.example\r\n", 421},
            {"Host under a configured name", "GET", "/health", "Host: x.brain-pc.local\r\n", 421},
            {"Host of this machine, not configured", "GET", "/health",
             "Host: " + hostName + ".local\r\n", 421},
            {"Host number not an address", "GET", "/health", "Host: 300.1.1.1\r\n", 421},
            {"Host address in short form", "GET", "/health", "Host: 127.1\r\n", 421},
            {"Host with user", "GET", "/health", "Host: a@127.0.0.1\r\n", 421},
            {"Host empty", "GET", "/health", "Host: \r\n", 400},
            {"no Host", "GET", "/health", "", 400},
            {"two Hosts", "GET", "/health", host + "Host: attacker.example\r\n", 400},
            // Bodies: what a form can send is refused, JSON and nothing are not.
            {"form POST", "POST", "/docker/web/stop",
             ok + "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 3\r\n\r\na=b",
             415},
            {"text POST", "POST", "/docker/web/stop",
             ok + "Content-Type: text/plain\r\nContent-Length: 3\r\n\r\na=b", 415},
            {"multipart POST", "POST", "/docker/web/stop",
             ok + "Content-Type: multipart/form-data; boundary=x\r\nContent-Length: 0\r\n", 415},
            {"empty form POST", "POST", "/docker/web/stop",
             ok + "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 0\r\n", 415},
            {"body without type", "POST", "/docker/web/stop", ok + "Content-Length: 2\r\n\r\n{}",
             415},
            {"chunked body without type", "POST", "/docker/web/stop",
             ok + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n", 415},
            {"JSON POST", "POST", "/docker/web/stop",
             ok + "Content-Type: application/json; charset=utf-8\r\nContent-Length: 2\r\n\r\n{}",
             200},
            {"empty POST", "POST", "/docker/web/stop", ok + "Content-Length: 0\r\n", 200},
        };
        for (const Row& row : rows)
            QTest::newRow(row.name) << row.method << row.target << row.headers << row.status;
    }
    void requestRules() {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, headers);
        QFETCH(int, status);
        CountingRoutes control;
        AgentServer server(testLimits(), loopback, {&m_fixture->reads, &control},
                           RequestRules{token, {"brain-pc", "brain-pc.local"}});
        const QByteArray head = method + ' ' + target + " HTTP/1.1\r\n" + headers;
        const QByteArray input = head.contains("\r\n\r\n") ? head : head + "\r\n";
        if (status != 200)
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("^refused 127\\.0\\.0\\.1: ")));
        const QByteArray answer = server.answer(input, QHostAddress::LocalHost);
        QCOMPARE(statusOf(answer), status);
        QCOMPARE(control.reached.load(), status == 200 && target == "/docker/web/stop" ? 1 : 0);
        QCOMPARE(answer.contains("WWW-Authenticate: Bearer\r\n"), status == 401);
        QVERIFY2(!answer.contains(token), answer.constData());
    }

    // Which heads, as they arrive, take the places of those that show the token: the same
    // judgement as the guard's, before any parser.
    void tokenShownInTheHead_data() {
        QTest::addColumn<QByteArray>("rulesToken");
        QTest::addColumn<QByteArray>("headers");
        QTest::addColumn<bool>("shown");
        const QByteArray host = "Host: 127.0.0.1\r\n";
        QTest::newRow("the token") << token << host + "Authorization: Bearer " + token + "\r\n"
                                   << true;
        QTest::newRow("the name in other cases")
            << token << "aUTHORIZATION: bearer " + token + "\r\n" + host << true;
        QTest::newRow("a wrong token")
            << token << host + "Authorization: Bearer " + token.left(31) + "0\r\n"
            << false;
        QTest::newRow("two Authorization lines")
            << token
            << host + "Authorization: Bearer " + token + "\r\nAuthorization: Bearer " + token +
                   "\r\n"
            << false;
        QTest::newRow("another scheme") << token << host + "Authorization: Basic " + token + "\r\n"
                                        << false;
        QTest::newRow("none") << token << host << false;
        QTest::newRow("only after the head")
            << token << host + "\r\nAuthorization: Bearer " + token << false;
        QTest::newRow("no token asked") << QByteArray() << host << true;
    }
    void tokenShownInTheHead() {
        QFETCH(QByteArray, rulesToken);
        QFETCH(QByteArray, headers);
        QFETCH(bool, shown);
        const QByteArray head = "GET /metrics HTTP/1.1\r\n" + headers + "\r\n";
        QCOMPARE(headShowsToken(RequestRules{rulesToken, {}}, head), shown);
    }

    // The token never reaches the journal, whatever else of the request does.
    void tokenIsNotLogged() {
        AgentServer server(testLimits(), loopback, {&m_fixture->reads}, RequestRules{token, {}});
        QStringList logged;
        static QStringList* sink = nullptr;
        sink = &logged;
        const QtMessageHandler previous =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext&,
                                      const QString& message) { sink->append(message); });
        const QList<QByteArray> requests{
            "Host: attacker.example\r\nAuthorization: Bearer " + token + "\r\n",
            "Host: 127.0.0.1\r\nOrigin: http://x\r\nAuthorization: Bearer " + token + "\r\n",
            "Host: 127.0.0.1\r\nAuthorization: Bearer " + token + "1\r\n"};
        for (int i = 0; i < requests.size(); ++i)
            server.answer("GET /metrics?token=x HTTP/1.1\r\n" + requests.at(i) + "\r\n",
                          QHostAddress(quint32(0x7f000001 + i)));
        qInstallMessageHandler(previous);
        QCOMPARE(logged.size(), 3);
        for (const QString& line : std::as_const(logged))
            QVERIFY2(!line.contains(QString::fromLatin1(token.left(16))), qPrintable(line));
    }

    void portInUseIsReported() {
        AgentServer second(testLimits(), loopback, {&m_fixture->reads});
        QVERIFY(std::holds_alternative<QString>(second.start(QHostAddress::LocalHost, m_port)));
    }

    // The in-memory path the fuzzer drives answers as the socket does.
    void answerWithoutSocket() {
        const QByteArray answer = m_server->answer(get("/health"), QHostAddress::LocalHost);
        QCOMPARE(statusOf(answer), 200);
        QVERIFY(answer.endsWith(
            "{\"features\":[],\"status\":\"ok\",\"version\":\"" KAVREL_BRAIN_VERSION "\"}"));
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

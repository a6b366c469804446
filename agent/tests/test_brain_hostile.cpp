// The service beside hostile neighbours on loopback: requests built to multiply the work,
// connections that send nothing from many addresses, refusals by the thousand. Real sockets
// on 127.0.0.1, the neighbours on other addresses of 127.0.0.0/8.
#include "agent_fixture.h"
#include "control/control_routes.h"
#include "holding_peers.h"
#include "http_exchange.h"
#include "http_server.h"

#include <QDBusConnection>
#include <QMutex>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

using namespace kavrel::brain;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QHostAddress neighbour(QStringLiteral("127.0.0.2"));
const QList<Subnet> onlyLocalHost{QHostAddress::parseSubnet(QStringLiteral("127.0.0.1/32"))};
const QList<Subnet> wholeLoopback{QHostAddress::parseSubnet(QStringLiteral("127.0.0.0/8"))};
const QByteArray token = "0123456789abcdef0123456789abcdef";

// 127.0.0.`first` and the `count` - 1 addresses after it.
QList<QHostAddress> addresses(int count, quint32 first = 2) {
    QList<QHostAddress> out;
    for (int i = 0; i < count; ++i)
        out << QHostAddress(0x7f000000 + first + quint32(i));
    return out;
}

// How a hostile row's bytes are sent.
enum class Pace {
    AtOnce,
    ThenHalfClose, // all of it, then the client's side of the connection is shut
    Trickle,       // one line every 50 ms, for as long as the server listens
};

// Connections from `from` that send nothing. The kernel completes each handshake; the
// server's accepting thread takes them in its own time.
QList<QTcpSocket*> holdIdle(int count, const QHostAddress& from, quint16 port, QObject* owner) {
    QList<QTcpSocket*> held;
    for (int i = 0; i < count; ++i)
        held << connectFrom(from, port, owner);
    return held;
}

// Every log line of the service, whichever thread writes it.
class LogCapture {
public:
    LogCapture() {
        current = this;
        m_previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext& context, const QString& text) {
                QMutexLocker lock(&current->m_mutex);
                current->m_lines << QString::fromLatin1(context.category) + u' ' + text;
            });
    }
    ~LogCapture() {
        qInstallMessageHandler(m_previous);
        current = nullptr;
    }
    QStringList matching(const QString& pattern) const {
        QMutexLocker lock(&m_mutex);
        return m_lines.filter(QRegularExpression(pattern));
    }

private:
    static inline LogCapture* current = nullptr;
    QtMessageHandler m_previous;
    mutable QMutex m_mutex;
    QStringList m_lines;
};

} // namespace

Q_DECLARE_METATYPE(Pace)
Q_DECLARE_METATYPE(HoldingPeers::Pace)

class TestBrainHostile : public QObject {
    Q_OBJECT

    // A server on 127.0.0.1 port 0 over the fixture's reads and a closed control side.
    std::unique_ptr<AgentServer> serve(ServerLimits limits, QList<Subnet> allow,
                                       RequestRules rules = {}) {
        auto server = std::make_unique<AgentServer>(
            limits, std::move(allow), QList<AgentRoutes*>{&m_fixture->reads, m_control.get()},
            std::move(rules));
        const auto bound = server->start(QHostAddress::LocalHost, 0);
        if (!std::holds_alternative<quint16>(bound))
            qFatal("the server did not start");
        m_port = std::get<quint16>(bound);
        return server;
    }

    // Empty when the health check from `from` is answered within a second, else what
    // happened instead. The dashboard's shows its token.
    QString healthCheck(const QHostAddress& from = QHostAddress::LocalHost) const {
        QElapsedTimer clock;
        clock.start();
        const int status =
            statusOf(exchange(m_port,
                              "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                                  token + "\r\n\r\n",
                              from));
        return status == 200 && clock.elapsed() < 1000
                   ? QString()
                   : u"health check: %1 after %2 ms"_s.arg(status).arg(clock.elapsed());
    }

private slots:
    void initTestCase() {
        m_fixture = std::make_unique<AgentFixture>(30);
        m_control = std::make_unique<ControlRoutes>(
            ControlConfig{}, QDBusConnection(QStringLiteral("kavrel-brain-closed")));
    }

    void hostileRequests_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<Pace>("pace");
        QTest::addColumn<int>("status");
        const QByteArray current = "GET /metrics/hardware/current HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        QTest::newRow("range of 2,700 parts")
            << current + "Range: bytes=" + QByteArray("0-,").repeated(2699) + "0-\r\n\r\n"
            << Pace::AtOnce << 200;
        QTest::newRow("range of one part") << current + "Range: bytes=0-9\r\n\r\n"
                                           << Pace::AtOnce << 200;
        QTest::newRow("many headers") << current + QByteArray("X-A: b\r\n").repeated(1500) + "\r\n"
                                      << Pace::AtOnce << 200;
        QTest::newRow("header of 16 KiB")
            << current + "X-Pad: " + QByteArray(16 * 1024, 'a') + "\r\n\r\n"
            << Pace::AtOnce << 413;
        QTest::newRow("header line past the parser's 8 KiB")
            << current + "X-Pad: " + QByteArray(9000, 'a') + "\r\n\r\n"
            << Pace::AtOnce << 400;
        QTest::newRow("slow headers")
            << current + QByteArray("X-A: b\r\n").repeated(200) << Pace::Trickle << 408;
        QTest::newRow("nothing sent") << QByteArray() << Pace::AtOnce << 408;
        QTest::newRow("half a request, half-closed") << current << Pace::ThenHalfClose << 400;
        QTest::newRow("whole request, half-closed") << get("/health") << Pace::ThenHalfClose << 200;
        QTest::newRow("garbage") << QByteArray("\x16\x03\x01\x02\x00\x01\r\n\r\n", 10)
                                 << Pace::AtOnce << 400;
        QTest::newRow("pipelined second request")
            << get("/health") + get("/metrics") << Pace::AtOnce << 200;
        QTest::newRow("keep-alive asked")
            << QByteArray(
                   "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n")
            << Pace::AtOnce << 200;
        QTest::newRow("chunked body")
            << QByteArray(
                   "POST /health HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                   "7fffffffffffffff\r\nabc")
            << Pace::AtOnce << 415;
        QTest::newRow("expect 100-continue")
            << QByteArray("POST /health HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\n"
                          "Content-Length: 1000000000\r\n\r\n")
            << Pace::AtOnce << 415;
        QTest::newRow("multipart form")
            << QByteArray("POST /nope HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                          "Content-Type: multipart/form-data; boundary=b\r\n"
                          "Content-Length: 1000000\r\n\r\n") +
                   QByteArray("--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx\r\n")
                       .repeated(100)
            << Pace::AtOnce << 415;
    }
    // Each is answered once, small, and closed, and the next client is served at once.
    void hostileRequests() {
        QFETCH(QByteArray, request);
        QFETCH(Pace, pace);
        QFETCH(int, status);
        ServerLimits limits;
        limits.readTimeout = 500ms;
        const auto server = serve(limits, onlyLocalHost);
        QObject owner;
        QTcpSocket* socket = connectTo(m_port, &owner);
        QByteArray response;
        if (pace == Pace::Trickle) {
            QElapsedTimer clock;
            clock.start();
            for (const QByteArray& line : request.split('\n')) {
                socket->write(line + '\n');
                response += readToClose(socket, 50);
                if (socket->state() != QAbstractSocket::ConnectedState)
                    break;
            }
            QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
        } else {
            socket->write(request);
            socket->flush();
            if (pace == Pace::ThenHalfClose) {
                QVERIFY(socket->waitForBytesWritten(1000) || socket->bytesToWrite() == 0);
                ::shutdown(int(socket->socketDescriptor()), SHUT_WR);
            }
        }
        response += readToClose(socket);
        QVERIFY2(socket->state() != QAbstractSocket::ConnectedState, "the server kept it open");
        QCOMPARE(statusOf(response), status);
        QCOMPARE(response.count("HTTP/1."), 1);
        QVERIFY2(response.size() < 16 * 1024, qPrintable(QString::number(response.size())));
        QVERIFY(!response.contains("multipart/byteranges"));
        const QString health = healthCheck();
        QVERIFY2(health.isEmpty(), qPrintable(health));
    }

    void idleNeighbour_data() {
        QTest::addColumn<QList<Subnet>>("allow");
        QTest::addColumn<int>("kept");     // of the neighbour's 80 connections
        QTest::addColumn<int>("answered"); // the status the others get, or 0 for none
        QTest::addColumn<int>("fresh");    // the status of its request sent at once
        // Outside the allow list a connection is closed before a byte of it is read: it
        // never holds a worker or a place, however many there are.
        QTest::newRow("outside the allow list") << onlyLocalHost << 0 << 0 << 0;
        // An allowed address holds only its share, its newest: another is still served at
        // once, and so is its own request that comes whole.
        QTest::newRow("allowed, past its cap")
            << wholeLoopback << ServerLimits{}.maxPerSource << 503 << 200;
    }
    void idleNeighbour() {
        QFETCH(QList<Subnet>, allow);
        QFETCH(int, kept);
        QFETCH(int, answered);
        QFETCH(int, fresh);
        ServerLimits limits;
        limits.readTimeout = 60s; // whatever is held stays held for the whole test
        const auto server = serve(limits, allow);
        QObject owner;
        const QList<QTcpSocket*> idle = holdIdle(80, neighbour, m_port, &owner);
        for (int i = 0; i < 10; ++i) {
            const QString health = healthCheck();
            QVERIFY2(health.isEmpty(), qPrintable(health));
        }
        const auto closed = [&] {
            return std::count_if(idle.begin(), idle.end(), [](QTcpSocket* socket) {
                return socket->state() != QAbstractSocket::ConnectedState;
            });
        };
        QTRY_COMPARE_WITH_TIMEOUT(closed(), 80 - kept, 5000);
        for (int i = 0; i < idle.size(); ++i) {
            if (idle[i]->state() != QAbstractSocket::ConnectedState)
                QCOMPARE(statusOf(idle[i]->readAll()), answered);
            else
                QVERIFY2(i >= 80 - kept, qPrintable(QString::number(i))); // the newest stay
        }
        QCOMPARE(statusOf(exchange(m_port, get("/health"), neighbour)), fresh);
    }

    // Allowed neighbours that hold every connection place they can, each connection opened
    // again as the service closes it: the dashboard's health checks (with the token) are all
    // answered, each within a second.
    void crowdedPlaces_data() {
        QTest::addColumn<QList<QHostAddress>>("sources");
        QTest::addColumn<int>("perSource");
        QTest::addColumn<HoldingPeers::Pace>("pace");
        QTest::addColumn<QByteArray>("head"); // for whole heads
        const QByteArray health = get("/health");
        const QByteArray wrongToken = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                      "Authorization: Bearer " +
                                      QByteArray(32, 'f') + "\r\n\r\n";
        QTest::newRow("8 addresses, 8 idle each")
            << addresses(8) << 8 << HoldingPeers::Pace::Idle << QByteArray();
        QTest::newRow("8 addresses, 8 trickling each")
            << addresses(8) << 8 << HoldingPeers::Pace::Trickle << QByteArray();
        QTest::newRow("64 addresses, 1 idle each")
            << addresses(64) << 1 << HoldingPeers::Pace::Idle << QByteArray();
        QTest::newRow("the dashboard's own address, 16 idle")
            << addresses(1, 1) << 16 << HoldingPeers::Pace::Idle << QByteArray();
        QTest::newRow("the dashboard's address and 7 others, 8 idle each")
            << addresses(8, 1) << 8 << HoldingPeers::Pace::Idle << QByteArray();
        QTest::newRow("8 addresses, whole requests without a token")
            << addresses(8) << 8 << HoldingPeers::Pace::WholeHeads << health;
        QTest::newRow("8 addresses, whole requests with a wrong token")
            << addresses(8) << 8 << HoldingPeers::Pace::WholeHeads << wrongToken;
    }
    void crowdedPlaces() {
        QFETCH(QList<QHostAddress>, sources);
        QFETCH(int, perSource);
        QFETCH(HoldingPeers::Pace, pace);
        QFETCH(QByteArray, head);
        const auto server = serve({}, wholeLoopback, RequestRules{token, {}});
        const HoldingPeers peers(sources, perSource, pace, m_port, head);
        // Until they hold what they can, and beyond.
        QTRY_VERIFY_WITH_TIMEOUT(peers.opened() > sources.size() * perSource, 5000);
        QStringList failed;
        for (int i = 0; i < 20; ++i) {
            if (const QString health = healthCheck(); !health.isEmpty())
                failed << health;
        }
        QVERIFY2(failed.isEmpty(), qPrintable(failed.join(u"; "_s)));
    }

    // A flood of refusals from thousands of addresses is a line a second at most for all of
    // them, their count whole, and the control routes' audit lines are written all the same.
    void refusalFlood() {
        LogCapture log;
        const auto server = serve({}, onlyLocalHost);
        QElapsedTimer clock;
        clock.start();
        constexpr int flood = 3000;
        // 127.1.x.y: a source address each, in batches so as to hold few sockets at once.
        for (int first = 0; first < flood; first += 250) {
            std::vector<int> batch;
            for (int i = first; i < std::min(flood, first + 250); ++i) {
                const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in from{};
                from.sin_family = AF_INET;
                from.sin_addr.s_addr =
                    htonl(0x7f010000 + quint32(i / 250) * 256 + quint32(i % 250) + 1);
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_port = htons(m_port);
                to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                QVERIFY(::bind(sock, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0);
                QVERIFY(::connect(sock, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0);
                batch.push_back(sock);
            }
            // Closed unread by the service.
            for (const int sock : batch) {
                pollfd fd{sock, POLLIN, 0};
                QVERIFY(::poll(&fd, 1, 5000) == 1);
                ::close(sock);
            }
        }
        QCOMPARE(statusOf(exchange(m_port, get("/system/reboot", "POST"))), 403);
        QTRY_COMPARE_WITH_TIMEOUT(
            log.matching(u"^kavrel\\.brain\\.control client=127\\.0\\.0\\.1 action=reboot "_s)
                .size(),
            1, 5000);

        // The first at once, the others counted, every one of them.
        const QString refused = u"^kavrel\\.brain refused "_s;
        QCOMPARE(log.matching(refused + u"127\\.1\\.0\\.1: not in the allowed networks$"_s).size(),
                 1);
        const auto counted = [&] {
            static const QRegularExpression more(u"^kavrel\\.brain refused (\\d+) more times"_s);
            int sum = 0;
            for (const QString& line : log.matching(refused)) {
                const auto match = more.match(line);
                sum += match.hasMatch() ? match.captured(1).toInt() : 1;
            }
            return sum;
        };
        QTRY_COMPARE_WITH_TIMEOUT(counted(), flood, 5000);
        const qint64 seconds = clock.elapsed() / 1000;
        QVERIFY2(log.matching(refused).size() <= seconds + 2,
                 qPrintable(u"%1 s: "_s.arg(seconds) + log.matching(refused).join(u'\n')));
        QVERIFY2(log.matching(u"sources: \\d+, the most 127\\.1\\."_s).size() >= 1,
                 qPrintable(log.matching(refused).join(u'\n')));
    }

private:
    std::unique_ptr<AgentFixture> m_fixture;
    std::unique_ptr<ControlRoutes> m_control;
    quint16 m_port = 0;
};

QTEST_GUILESS_MAIN(TestBrainHostile)
#include "test_brain_hostile.moc"

// Containers through the Docker Engine API, against a fake Engine on a Unix socket.

#include "control_harness.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QtEndian>

using namespace kavrel::brain;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Drives the container routes over a Unix socket and compares three things: the answer, the exact
// requests the fake Engine recorded, and the container state left behind. A fresh machine per data
// row keeps those records apart, and routes() builds the object under test with the limits a case
// needs. The log parser is also called directly on byte streams built with frame: a stream number,
// three zero bytes, a big-endian 32-bit length, then the payload. Passing `declared` makes the
// header promise more than follows, as when a read stops inside a frame.
QByteArray frame(char stream, const QByteArray& payload, qsizetype declared = -1) {
    QByteArray header(8, '\0');
    header[0] = stream;
    qToBigEndian<quint32>(quint32(declared < 0 ? payload.size() : declared), header.data() + 4);
    return header + payload;
}

// Full ids are 64 characters long; the container list gives out the first 12. Tests use both forms
// to see which one reaches the Engine.
const QString netdata = QString(64, u'a');
const QString n8n = QString(64, u'b');

QStringList listedNames(const AgentResponse& response) {
    QStringList names;
    for (const QJsonValue& container : json(response).value(u"containers").toArray())
        names.append(container.toObject().value(u"name").toString());
    return names;
}

QByteArray declaring(qsizetype length, const QByteArray& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(length) + "\r\n\r\n" + body;
}

} // namespace

Q_DECLARE_METATYPE(fakes::FakeDocker::LogStream)

class TestControlDocker : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<fakes::FakeMachine> m_machine;

    std::unique_ptr<ControlRoutes> routes(DockerLimits limits = {}, QString socket = {}) {
        ControlConfig config;
        config.allContainers = true;
        config.dockerSocket = socket.isEmpty() ? m_machine->dockerSocket() : socket;
        return std::make_unique<ControlRoutes>(config, m_machine->agentBus(),
                                               ControlLimits{{}, limits, {}, 1000ms});
    }

private Q_SLOTS:
    void init() { m_machine = startedMachine(); }
    void cleanup() { m_machine.reset(); }

    // Only the containers the config opens are shown.
    void list_data() {
        QTest::addColumn<QStringList>("open");
        QTest::addColumn<QStringList>("listed");
        QTest::newRow("all") << QStringList{u"*"_s}
                             << QStringList{u"netdata"_s, u"n8n"_s, u"console"_s};
        QTest::newRow("two named")
            << QStringList{u"n8n"_s, u"netdata"_s} << QStringList{u"netdata"_s, u"n8n"_s};
        QTest::newRow("one not there") << QStringList{u"postgres"_s} << QStringList{};
        QTest::newRow("none") << QStringList{} << QStringList{};
    }
    void list() {
        QFETCH(QStringList, open);
        QFETCH(QStringList, listed);
        ControlConfig config;
        config.allContainers = open == QStringList{u"*"_s};
        config.containers = config.allContainers ? QStringList{} : open;
        config.dockerSocket = m_machine->dockerSocket();
        ControlRoutes control(config, m_machine->agentBus());
        const AgentResponse response = request(control, "GET", u"/docker/containers"_s);
        QCOMPARE(response.status, 200);
        QCOMPARE(listedNames(response), listed);
        if (listed.isEmpty())
            return;
        const QJsonArray containers = json(response).value(u"containers").toArray();
        QCOMPARE(containers.at(0).toObject(),
                 (QJsonObject{{u"id"_s, netdata.left(12)},
                              {u"name"_s, u"netdata"_s},
                              {u"image"_s, u"netdata/netdata:latest"_s},
                              {u"state"_s, u"running"_s},
                              {u"status"_s, u"Up 3 days"_s}}));
        QCOMPARE(containers.at(1).toObject().value(u"state").toString(), u"exited"_s);
    }

    // Each listed container with what it uses where that is known, nothing made up where it
    // is not; and Docker's names by full id for the readings, of the opened containers only.
    void usageAndNames() {
        ControlConfig config;
        config.containers = {u"netdata"_s, u"n8n"_s};
        config.dockerSocket = m_machine->dockerSocket();
        ControlRoutes control(config, m_machine->agentBus(), {}, {}, [](const QString& id) {
            return id == netdata ? kavrel::brain_api::ContainerUsage{12.345, 1024}
                                 : kavrel::brain_api::ContainerUsage{};
        });
        const QJsonArray listed =
            json(request(control, "GET", u"/docker/containers"_s)).value(u"containers").toArray();
        QCOMPARE(listed.size(), 2);
        QCOMPARE(listed.at(0).toObject().value(u"cpu_percent").toDouble(), 12.35);
        QCOMPARE(listed.at(0).toObject().value(u"memory_bytes").toDouble(), 1024.0);
        QVERIFY(!listed.at(1).toObject().contains(u"cpu_percent"));
        QVERIFY(!listed.at(1).toObject().contains(u"memory_bytes"));
        // Off this thread, which serves the fake Engine meanwhile.
        auto names = QtConcurrent::run([&] { return dockerContainerNames(config, 2s); });
        QTRY_VERIFY(names.isFinished());
        QCOMPARE(names.result(),
                 (QHash<QString, QString>{{netdata, u"netdata"_s}, {n8n, u"n8n"_s}}));
        QVERIFY(dockerContainerNames({}, 2s).isEmpty());
        config.dockerSocket = u"/nonexistent/docker.sock"_s;
        QVERIFY(dockerContainerNames(config, 2s).isEmpty());
    }

    // An answer ends where HTTP says it does: at its declared length or last chunk, not when
    // the Engine happens to close the connection, nor at the deadline when it keeps it open.
    void engineAnswers_data() {
        QTest::addColumn<QByteArray>("answer"); // empty: the fake Engine's own
        QTest::addColumn<bool>("keepOpen");
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QString>("reason"); // why Docker is logged as not available; empty: 200
        const QByteArray web =
            R"([{"Id":"cccc","Names":["/web"],"Image":"nginx","State":"running","Status":"Up"}])";
        QTest::newRow("kept open after its declared length")
            << QByteArray() << true << QStringList{u"netdata"_s, u"n8n"_s, u"console"_s}
            << QString();
        QTest::newRow("bytes past the declared length are not read")
            << declaring(web.size(), web + "HTTP/1.1 200 OK\r\n\r\n[]") << false
            << QStringList{u"web"_s} << QString();
        QTest::newRow("closed before the declared length")
            << declaring(web.size() + 100, web) << false << QStringList{}
            << u"the container list was cut short"_s;
        QTest::newRow("not HTTP") << QByteArray("SSH-2.0-OpenSSH_9.2\r\n\r\n") << false
                                  << QStringList{} << u"Malformed response head"_s;
        QTest::newRow("a chunk not ended where its size says")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                          "2\r\n[]xx0\r\n\r\n")
            << false << QStringList{} << u"Malformed chunked body"_s;
    }
    void engineAnswers() {
        QFETCH(QByteArray, answer);
        QFETCH(bool, keepOpen);
        QFETCH(QStringList, listed);
        QFETCH(QString, reason);
        m_machine->docker.rawAnswer = answer;
        m_machine->docker.keepOpen = keepOpen;
        const DockerLimits limits;
        const auto control = routes(limits);
        if (!reason.isEmpty())
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(u"^Docker is not available: .*"_s +
                                                    QRegularExpression::escape(reason)));
        QElapsedTimer clock;
        clock.start();
        const AgentResponse response = request(*control, "GET", u"/docker/containers"_s);
        QVERIFY2(clock.elapsed() < limits.listTime.count() / 2,
                 qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(response.status, reason.isEmpty() ? 200 : 503);
        QCOMPARE(listedNames(response), listed);
    }

    void control_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("requests");
        QTest::addColumn<QString>("stateAfter"); // of n8n
        QTest::newRow("start by the listed id")
            << u"/docker/%1/start"_s.arg(n8n.left(12)) << 200
            << QStringList{u"GET /containers/%1/json"_s.arg(n8n.left(12)),
                           u"POST /containers/%1/start"_s.arg(n8n)}
            << u"running"_s;
        QTest::newRow("start by name")
            << u"/docker/n8n/start"_s << 200
            << QStringList{u"GET /containers/n8n/json"_s, u"POST /containers/%1/start"_s.arg(n8n)}
            << u"running"_s;
        QTest::newRow("stop with a grace time")
            << u"/docker/netdata/stop"_s << 200
            << QStringList{u"GET /containers/netdata/json"_s,
                           u"POST /containers/%1/stop?t=5"_s.arg(netdata)}
            << u"exited"_s;
        QTest::newRow("stop what is stopped already")
            << u"/docker/n8n/stop"_s << 200
            << QStringList{u"GET /containers/n8n/json"_s,
                           u"POST /containers/%1/stop?t=5"_s.arg(n8n)}
            << u"exited"_s;
        QTest::newRow("unknown container")
            << u"/docker/0123456789ab/start"_s << 404
            << QStringList{u"GET /containers/0123456789ab/json"_s} << u"exited"_s;
        QTest::newRow("a path in place of the id is never sent")
            << u"/docker/..%2Fimages/start"_s << 404 << QStringList{} << u"exited"_s;
        QTest::newRow("dot-dot") << u"/docker/../start"_s << 404 << QStringList{} << u"exited"_s;
        QTest::newRow("encoded slash between names")
            << u"/docker/netdata%2Fn8n/start"_s << 404 << QStringList{} << u"exited"_s;
        QTest::newRow("an encoded %2F is decoded once, to text")
            << u"/docker/n8n%252Fstart/start"_s << 404 << QStringList{} << u"exited"_s;
    }
    void control() {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QStringList, requests);
        QFETCH(QString, stateAfter);
        const auto control = routes();
        QCOMPARE(request(*control, "POST", path).status, status);
        QCOMPARE(m_machine->docker.requests, requests);
        QCOMPARE(m_machine->docker.containers.at(1).state, stateAfter);
    }

    void logs_data() {
        QTest::addColumn<QString>("container");
        QTest::addColumn<int>("lines");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("multiplexed, lines split over frames and chunks")
            << u"netdata"_s << 100
            << QStringList{u"netdata INFO  : MAIN : collecting metrics"_s,
                           u"netdata INFO  : HEALTH : alarm CLEAR"_s};
        QTest::newRow("terminal: no frame headers")
            << u"console"_s << 100 << QStringList{u"/ # ls"_s, u"bin  etc"_s};
        QTest::newRow("last lines only")
            << u"netdata"_s << 1 << QStringList{u"netdata INFO  : HEALTH : alarm CLEAR"_s};
    }
    void logs() {
        QFETCH(QString, container);
        QFETCH(int, lines);
        QFETCH(QStringList, expected);
        DockerLimits limits;
        limits.logLines = lines;
        const auto control = routes(limits);
        const AgentResponse response =
            request(*control, "GET", u"/docker/%1/logs"_s.arg(container));
        QCOMPARE(response.status, 200);
        QCOMPARE(json(response).value(u"logs").toVariant().toStringList(), expected);
        QCOMPARE(m_machine->docker.requests.last().section(u'?', 1),
                 u"stdout=1&stderr=1&tail=%1"_s.arg(lines));
    }

    // A stream far too long, or one that never ends, is cut by size or by time.
    void logStreamIsBounded_data() {
        QTest::addColumn<fakes::FakeDocker::LogStream>("stream");
        QTest::newRow("huge") << fakes::FakeDocker::LogStream::Huge;
        QTest::newRow("endless") << fakes::FakeDocker::LogStream::Endless;
    }
    void logStreamIsBounded() {
        QFETCH(fakes::FakeDocker::LogStream, stream);
        m_machine->docker.logStream = stream;
        DockerLimits limits;
        limits.logsTime = 800ms;
        limits.logBytes = 256 * 1024;
        const auto control = routes(limits);
        QElapsedTimer clock;
        clock.start();
        const AgentResponse response = request(*control, "GET", u"/docker/netdata/logs"_s);
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(response.status, 200);
        QVERIFY(json(response).value(u"truncated").toBool());
        const QJsonArray lines = json(response).value(u"logs").toArray();
        QVERIFY(!lines.isEmpty() && lines.size() <= limits.logLines);
        QVERIFY(response.body.size() < limits.logBytes + 1024);
    }

    // No Docker: the list fails (the dashboard shows Docker as unavailable) and the log says
    // why, once rather than at every poll.
    void dockerAbsent_data() {
        QTest::addColumn<bool>("fileInPlace");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no socket") << false << u"No such file or directory"_s;
        QTest::newRow("nobody listening") << true << u"Connection refused"_s;
    }
    void dockerAbsent() {
        QFETCH(bool, fileInPlace);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const QString socket = dir.filePath(u"docker.sock"_s);
        // A plain file at the socket's path exists but has no listener, so connecting fails with
        // another error than a missing path does.
        if (fileInPlace) {
            QFile file(socket);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        const auto control = routes({}, socket);
        const QRegularExpression logged(u"^Docker is not available: .*%1"_s.arg(reason));
        // The test also fails if this message never comes, so the first request must log it.
        QTest::ignoreMessage(QtWarningMsg, logged);
        QCOMPARE(request(*control, "GET", u"/docker/containers"_s).status, 503);
        // Set only after the first request has used up the expected message: from here on the same
        // warning fails the test. Both requests go to one ControlRoutes, which has to remember
        // that it has logged this.
        QTest::failOnWarning(logged);
        QCOMPARE(request(*control, "GET", u"/docker/containers"_s).status, 503);
    }

    void logLines_data() {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<bool>("multiplexed");
        QTest::addColumn<int>("last");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("one frame, two lines")
            << frame(1, "a\nb\n") << true << 10 << QStringList{u"a"_s, u"b"_s};
        // Lines are put together per stream and come out in the order they end. "hel" waits for
        // "lo", while "oops" on stderr is complete in between and so comes first.
        QTest::newRow("a line over two frames, stderr between")
            << frame(1, "hel") + frame(2, "oops\n") + frame(1, "lo\n") << true << 10
            << QStringList{u"oops"_s, u"hello"_s};
        // The carriage return before the line break is dropped, and "two" counts as a line though
        // nothing ends it.
        QTest::newRow("carriage returns and an unended last line")
            << frame(1, "one\r\ntwo") << true << 10 << QStringList{u"one"_s, u"two"_s};
        // The second header declares 100 bytes but only 6 follow; those 6 are kept as a last line.
        QTest::newRow("frame cut short by the bound")
            << frame(1, "whole\n") + frame(1, "cut of", 100) << true << 10
            << QStringList{u"whole"_s, u"cut of"_s};
        // Three of a header's eight bytes give neither length nor payload, so they add no line.
        QTest::newRow("header cut short")
            << frame(1, "x\n") + QByteArray("\x01\0\0", 3) << true << 10 << QStringList{u"x"_s};
        // A header starts with a stream number such as 1 or 2, and here a "g" stands in its place.
        // Without a valid length there is no way to find the next frame, so parsing ends with what
        // it has.
        QTest::newRow("not a frame header: the rest is left")
            << frame(2, "ok\n") + QByteArray("garbage and more") << true << 10
            << QStringList{u"ok"_s};
        // A terminal's stream has no headers, so with `multiplexed` false the bytes are split into
        // lines as they are.
        QTest::newRow("raw terminal stream")
            << QByteArray("a\nb\nc") << false << 10 << QStringList{u"a"_s, u"b"_s, u"c"_s};
        QTest::newRow("only the last lines")
            << frame(1, "1\n2\n3\n4\n") << true << 2 << QStringList{u"3"_s, u"4"_s};
        QTest::newRow("UTF-8") << frame(1, "zażółć\n") << true << 10 << QStringList{u"zażółć"_s};
    }
    void logLines() {
        QFETCH(QByteArray, stream);
        QFETCH(bool, multiplexed);
        QFETCH(int, last);
        QFETCH(QStringList, expected);
        QCOMPARE(dockerLogLines(stream, multiplexed, last), expected);
    }
};

QTEST_GUILESS_MAIN(TestControlDocker)
#include "test_control_docker.moc"

// Connecting, watching the connection, disconnecting and the power commands, against
// real HTTP servers on 127.0.0.1.
#include "connection/wake_on_lan.h"
#include "dashboard/admin_dashboard_state.h"
#include "fixture_server.h"
#include "support/noted_dashboard.h"
#include "support/test_env.h"

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>

using namespace kavrel;
using namespace kavrel::test;
using namespace kavrel::fixture;
using namespace std::chrono_literals;
using Kind = AdminDashboardState::Notification;

namespace {

// Compared as a whole string wherever every candidate has failed, so a change of wording in the
// dashboard, line breaks included, has to be made here too.
const QString connectFailure =
    QStringLiteral("Failed to connect to Brain PC. Please ensure:\n- Brain PC is running\n"
                   "- Network is accessible\n- Firewall allows connections");
// Expected only when a health probe is answered with a status other than 200. A probe that times
// out or is dropped also ends the connection, but without this message.
const QString lostConnection =
    QStringLiteral("Lost connection to Brain PC. Attempting reconnect...");

using Dashboard = NotedDashboard;

// Turns a word of the data tables into a server reply. Whatever is not one of the three words is
// read as a status number: "503" gives a 503, and an unknown word gives status 0. "refused" falls
// into that last group, which does no harm because its URL never points at the server that holds
// the reply.
Reply replyOf(const QString& kind) {
    if (kind == u"hang")
        return Reply::hanging();
    if (kind == u"close")
        return Reply::closing();
    if (kind == u"cut")
        return Reply::cut(R"({"status":"rebooting","detail":"in five seconds"})");
    return Reply::withStatus(kind.toInt());
}

} // namespace

// Most tests run a whole dashboard against servers of their own; a few drive BrainApi or
// magicPacket() directly. Nothing is shared between tests, so they can run alone or in any order.
// A slot ending in _data fills the table for the slot of the same name, which then runs once per
// row. Events that must happen are waited for with a time limit, while a fixed wait stands where
// the test proves that something does not happen.
class TestConnection : public QObject {
    Q_OBJECT

private slots:
    void connectTriesCandidatesInOrder_data();
    void connectTriesCandidatesInOrder();
    void connectFailureWaitsForBothDeadlines();
    void healthFailureDisconnectsAndReconnectsOnce_data();
    void healthFailureDisconnectsAndReconnectsOnce();
    void disconnectClearsOnlyLiveData();
    void lateResultsAfterDisposeChangeNothing();
    void pathSegmentsArePercentEncoded_data();
    void pathSegmentsArePercentEncoded();
    void eachRequestHasItsOwnConnection_data();
    void eachRequestHasItsOwnConnection();
    void healthProbeDoesNotWaitForSlowReads();
    void statusOnlyCallsIgnoreTheBody_data();
    void statusOnlyCallsIgnoreTheBody();
    void onlyStatus200IsSuccess_data();
    void onlyStatus200IsSuccess();
    void powerCommands_data();
    void powerCommands();
    void declinedConfirmationSendsNothing();
    void magicPacketLayout();
    void badMacAddressesFail_data();
    void badMacAddressesFail();
    void wakeOnLanSendsOneDatagram();
};

// Each row gives the behaviour of /health at both candidates and the one the dashboard must settle
// on. Only the status counts: a 200 with a cut body still connects, while a 204 is passed over
// like a 503.
void TestConnection::connectTriesCandidatesInOrder_data() {
    QTest::addColumn<QString>("first"); // status, "hang", "close" or "refused"
    QTest::addColumn<QString>("second");
    QTest::addColumn<int>("connectedTo"); // 0 none, 1 first, 2 second

    QTest::newRow("first answers") << "200"
                                   << "200" << 1;
    QTest::newRow("first answers, its body cut") << "cut"
                                                 << "200" << 1;
    QTest::newRow("first 503, second 200") << "503"
                                           << "200" << 2;
    QTest::newRow("first refused, second 200") << "refused"
                                               << "200" << 2;
    QTest::newRow("first silent, second 200") << "hang"
                                              << "200" << 2;
    QTest::newRow("first drops, second 200") << "close"
                                             << "200" << 2;
    QTest::newRow("first 204, second 200") << "204"
                                           << "200" << 2;
    QTest::newRow("both refused") << "refused"
                                  << "refused" << 0;
    QTest::newRow("both 500") << "500"
                              << "500" << 0;
}

void TestConnection::connectTriesCandidatesInOrder() {
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(int, connectedTo);

    FixtureServer a, b;
    // A refused candidate is a server that is down, whose port no other server takes.
    if (first == u"refused")
        a.goDown();
    if (second == u"refused")
        b.goDown();
    const QString urlA = a.baseUrl();
    const QString urlB = b.baseUrl();
    a.on("GET", "/health", replyOf(first));
    b.on("GET", "/health", replyOf(second));

    Dashboard d(loopbackSettings(urlA, urlB));
    const QString before = d.state.brainApiUrl();
    d.state.connectToBrainPC();
    QVERIFY(d.state.isConnecting());
    QVERIFY(QTest::qWaitFor([&] { return !d.state.isConnecting(); }, 5000));

    QCOMPARE(d.state.isConnected(), connectedTo != 0);
    QCOMPARE(b.count("GET", "/health"), connectedTo == 1 || second == u"refused" ? 0 : 1);
    if (connectedTo == 0) {
        QCOMPARE(d.state.brainApiUrl(), before);
        QCOMPARE(d.notifications(),
                 (QList<std::pair<Kind, QString>>{{Kind::Error, connectFailure}}));
    } else {
        const QString expected = connectedTo == 1 ? urlA : urlB;
        QCOMPARE(d.state.brainApiUrl(), expected);
        QCOMPARE(
            d.notifications().value(0),
            std::make_pair(Kind::Success, QStringLiteral("Connected to Brain PC at ") + expected));
        // Both periodic checks run against the URL that answered: the health probe after
        // the connect's own, the metrics read after the connect's first.
        const FixtureServer& chosen = connectedTo == 1 ? a : b;
        QVERIFY(QTest::qWaitFor(
            [&] {
                return chosen.count("GET", "/health") >= 2 &&
                       chosen.count("GET", "/metrics/hardware/current") >= 2;
            },
            3000));
    }
}

// The candidates are probed one after the other, each with the full connectProbe deadline. With a
// deadline D the attempt has to last between 1.8 D and 2 D plus one second; probes sent side by
// side would be over after about one D and fail the lower bound.
void TestConnection::connectFailureWaitsForBothDeadlines() {
    FixtureServer a, b;
    a.on("GET", "/health", Reply::hanging());
    b.on("GET", "/health", Reply::hanging());
    Dashboard d(loopbackSettings(a.baseUrl(), b.baseUrl()));

    // The event loop keeps serving other work while both probes wait.
    int ticks = 0;
    // At one tick per 20 ms, more than ten ticks need over 200 ms of running event loop. A connect
    // that blocked the thread would leave the count near zero.
    QTimer heartbeat;
    connect(&heartbeat, &QTimer::timeout, [&] { ++ticks; });
    heartbeat.start(20);

    QElapsedTimer clock;
    clock.start();
    d.state.connectToBrainPC();
    QVERIFY(QTest::qWaitFor([&] { return !d.state.isConnecting(); }, 5000));
    const qint64 elapsed = clock.elapsed();

    const qint64 deadline = fastTimings().connectProbe.count();
    // Coarse timers may fire up to 5 % early.
    QVERIFY2(elapsed >= 2 * deadline * 0.9 && elapsed < 2 * deadline + 1000,
             qPrintable(QString::number(elapsed)));
    QVERIFY(ticks > 10);
    QCOMPARE(d.notifications().size(), 1);
    QCOMPARE(d.notifications().first().second, connectFailure);
}

// Every failure ends the connection, but `notified` is true only where the server did answer, with
// the wrong status. Silence and a dropped connection go without the lost-connection message.
void TestConnection::healthFailureDisconnectsAndReconnectsOnce_data() {
    QTest::addColumn<QString>("failure");
    QTest::addColumn<bool>("notified");
    QTest::newRow("status 500") << "500" << true;
    QTest::newRow("status 204") << "204" << true;
    QTest::newRow("time-out") << "hang" << false;
    QTest::newRow("connection dropped") << "close" << false;
}

// The count on b works as a counter of reconnects: it is 0 after the first connect, because a
// answered, and goes up by one each time an attempt finds a failing and moves on.
void TestConnection::healthFailureDisconnectsAndReconnectsOnce() {
    QFETCH(QString, failure);
    QFETCH(bool, notified);

    // Health probes go to the connected URL (a); only connect probes reach b once a fails.
    FixtureServer a, b;
    a.on("GET", "/health", Reply::withStatus(200));
    b.on("GET", "/health", Reply::withStatus(503));
    Dashboard d(loopbackSettings(a.baseUrl(), b.baseUrl()));
    QVERIFY(d.connect());
    // The connect's first read leaves metrics (its stand-in ones: the route is missing).
    QVERIFY(QTest::qWaitFor([&] { return d.state.hasMetrics(); }, 3000));

    // Replacing the route while connected makes the next periodic probe fail, and the reconnect's
    // probe of a after it, so the attempt is bound to go on to b.
    a.on("GET", "/health", replyOf(failure));
    QVERIFY(QTest::qWaitFor([&] { return !d.state.isConnected(); }, 3000));
    QVERIFY(!d.state.hasMetrics());
    QCOMPARE(d.notifications().contains({Kind::Error, lostConnection}), notified);

    // One reconnect after the delay, which fails on both candidates; then nothing more.
    QVERIFY(QTest::qWaitFor([&] { return b.count("GET", "/health") == 1; }, 3000));
    QVERIFY(
        QTest::qWaitFor([&] { return d.notifications().last().second == connectFailure; }, 3000));
    // Metrics polling has ended; the health probe keeps probing until a disconnect.
    const int metricsReads = a.count("GET", "/metrics/hardware/current");
    // Both counts are taken after the reconnect has failed. Its own probe of a is therefore
    // already included, and only the periodic probe can raise the number further.
    const int probes = a.count("GET", "/health");
    // A fixed wait is the assertion: a second reconnect would have reached b by now.
    QTest::qWait(int(3 * fastTimings().reconnectDelay.count()));
    // Three reconnect delays are enough for a repeated attempt to show: b would then have been
    // asked at least twice.
    QCOMPARE(b.count("GET", "/health"), 1);
    QVERIFY(!d.state.isConnected());
    QCOMPARE(a.count("GET", "/metrics/hardware/current"), metricsReads);
    QCOMPARE_GT(a.count("GET", "/health"), probes);
}

void TestConnection::disconnectClearsOnlyLiveData() {
    FixtureServer a;
    a.on("GET", "/health", Reply::withStatus(200));
    // Metrics are missing, so the stand-in ones are shown; every other read has an answer.
    a.on("GET", "/services/list", Reply::json(R"({"services":[]})"));
    a.on("GET", "/docker/containers", Reply::json(R"({"containers":[{"id":"c1"}]})"));
    a.on("GET", "/metrics/hardware/history", Reply::json(R"([{"cpu":{"usage":1}}])"));
    Dashboard d(loopbackSettings(a.baseUrl()));
    QVERIFY(d.connect());
    QVERIFY(QTest::qWaitFor(
        [&] {
            // services() is tested for being present, not for having rows. Its route answers with
            // an empty list, which must count as loaded so that the check after the disconnect can
            // tell a cleared list from an empty one.
            return d.state.hasMetrics() && d.state.services() && d.state.containers() &&
                   d.state.hasHistory();
        },
        3000));
    QVERIFY(d.state.isMockData());

    d.state.disconnect();
    QVERIFY(!d.state.isConnected());
    QVERIFY(!d.state.hasMetrics());
    QVERIFY(!d.state.services());
    QCOMPARE(d.state.containers()->size(), 1);
    QVERIFY(d.state.hasHistory());
    QVERIFY(d.state.isMockData());
    QCOMPARE(d.state.brainApiUrl(), a.baseUrl());
    QCOMPARE(d.notifications().last(),
             std::make_pair(Kind::Success, QStringLiteral("Disconnected from Brain PC")));

    // No request starts after a disconnect, so neither periodic check runs any more (those
    // sent at connect may still land first).
    QTRY_VERIFY(!requestsInFlight(d.state));
    const qsizetype before = a.requests().size();
    // Two health periods leave room for at least one more tick if the health timer were still
    // running.
    QTest::qWait(int(2 * fastTimings().healthPeriod.count())); // a fixed wait is the assertion
    QCOMPARE(a.requests().size(), before);
}

// Covers two ways for a dashboard to go away with a connect probe still out: dispose() followed by
// a late answer, and plain deletion.
void TestConnection::lateResultsAfterDisposeChangeNothing() {
    FixtureServer a;
    // The delay of 100 ms keeps the answer on its way while dispose() runs directly after the
    // connect call. Without it the answer could not be relied on to be late.
    a.on("GET", "/health", [](const Request&) {
        Reply r = Reply::withStatus(200);
        r.delay = std::chrono::milliseconds(100);
        return r;
    });
    // Held by plain pointers so that the test picks the moment of deletion. The two observers are
    // attached before the connect, so neither a notification nor the end of the request can slip
    // past them.
    auto* state = new AdminDashboardState(loopbackSettings(a.baseUrl()), fastTimings());
    QSignalSpy notes(state, &AdminDashboardState::notificationRequested);
    EndedRequests ended(*state);
    state->connectToBrainPC();
    state->dispose();
    QTRY_COMPARE(ended.size(), 1); // the late answer is in
    QVERIFY(deliverQueued());      // and whatever it set off has run
    QVERIFY(!state->isConnected());
    QVERIFY(state->isConnecting()); // frozen as it was when the dashboard went away
    QCOMPARE(notes.size(), 0);

    // Destroying the state while a request is still out ends that wait cleanly.
    a.on("GET", "/health", Reply::hanging());
    auto* second = new AdminDashboardState(loopbackSettings(a.baseUrl()), fastTimings());
    second->connectToBrainPC();
    // The first dashboard made one probe, so a count of 2 means that the second one's has reached
    // the server. Deleting earlier could destroy the state before its request was really out.
    QTRY_COMPARE(a.count("GET", "/health"), 2);
    // No assertion follows: the test passes if the deletion with an open request does not crash.
    delete second;
    delete state;
}

// `target` is the raw path the server must receive, and an empty one means that the request must
// never leave. Each list entry is one segment, so a slash inside an entry is data and becomes %2F,
// whereas the slashes between entries stay.
void TestConnection::pathSegmentsArePercentEncoded_data() {
    QTest::addColumn<QStringList>("segments");
    QTest::addColumn<QByteArray>("target");
    QTest::newRow("plain names unchanged")
        << QStringList{"services", "kavrel-brain_api.v2", "restart"}
        << QByteArray("/services/kavrel-brain_api.v2/restart");
    QTest::newRow("slash stays in its segment")
        << QStringList{"services", "a/b", "stop"} << QByteArray("/services/a%2Fb/stop");
    QTest::newRow("space encoded") << QStringList{"services", "my service", "start"}
                                   << QByteArray("/services/my%20service/start");
    // Dot segments would be removed by URL normalisation and address another endpoint:
    // such a request is refused before it is sent.
    QTest::newRow("dot-dot cannot climb") << QStringList{"docker", "..", "logs"} << QByteArray();
    QTest::newRow("dot cannot vanish") << QStringList{"services", ".", "stop"} << QByteArray();
    // Only a segment that is exactly one or two dots is refused; longer names may begin or end
    // with dots.
    QTest::newRow("dots inside a name are fine")
        << QStringList{"docker", "..a..", "logs"} << QByteArray("/docker/..a../logs");
    QTest::newRow("query and fragment characters")
        << QStringList{"docker", "a?b#c", "logs"} << QByteArray("/docker/a%3Fb%23c/logs");
    // Everything a segment may hold stands as it is: sub-delims, ":" and "@".
    QTest::newRow("at sign of a template unit") << QStringList{"services", "getty@tty1", "restart"}
                                                << QByteArray("/services/getty@tty1/restart");
    QTest::newRow("sub-delims and colon") << QStringList{"docker", "a:b!$&'()*+,;=c~", "stop"}
                                          << QByteArray("/docker/a:b!$&'()*+,;=c~/stop");
    // The percent sign itself becomes %25, so a name that looks encoded already is not decoded by
    // the server into something else. The last character, U+00E9, is two bytes in UTF-8 and so
    // gives two escapes, %C3%A9.
    QTest::newRow("what no segment holds")
        << QStringList{"docker", "%[]\"<>^`{|}\u00e9", "stop"}
        << QByteArray("/docker/%25%5B%5D%22%3C%3E%5E%60%7B%7C%7D%C3%A9/stop");
}

void TestConnection::pathSegmentsArePercentEncoded() {
    QFETCH(QStringList, segments);
    QFETCH(QByteArray, target);

    FixtureServer server;
    BrainApi api;
    const QUrl url = BrainApi::url(server.baseUrl(), segments);
    auto done = api.send(Method::Post, url, std::chrono::milliseconds(2000), Answer::StatusOnly);
    // A refused request has to resolve its promise as well, since this wait comes before the two
    // cases part. One that stayed pending would fail here.
    QVERIFY(QTest::qWaitFor([&] { return done.isResolved(); }, 3000));
    if (target.isEmpty()) {
        QTest::qWait(50); // a fixed wait is the assertion: nothing reaches the server
        QVERIFY(server.requests().isEmpty());
        return;
    }
    QCOMPARE(server.requests().size(), 1);
    QCOMPARE(server.requests().first().target, target);
    // The commands carry everything in their path: the POST has an empty body and sends no cookie.
    QCOMPARE(server.requests().first().body, QByteArray());
    QVERIFY(!server.requests().first().headers.contains("cookie"));
}

void TestConnection::eachRequestHasItsOwnConnection_data() {
    QTest::addColumn<QString>("reply"); // what a keep-alive server does with each read
    QTest::addColumn<bool>("ok");
    QTest::newRow("answered") << "200" << true;
    // The HTTP stack must not send the read again on a fresh connection.
    QTest::newRow("closed without an answer") << "close" << false;
}

// A server that would keep connections open gets one connection per request, each
// request once, also when reads follow each other and when one is left unanswered.
void TestConnection::eachRequestHasItsOwnConnection() {
    QFETCH(QString, reply);
    QFETCH(bool, ok);

    FixtureServer server;
    server.keepAlive(true);
    server.on("GET", "/metrics/hardware/current",
              reply == u"close" ? Reply::closing() : Reply::json("{}"));
    BrainApi api;
    const QUrl url = BrainApi::url(server.baseUrl(), {"metrics", "hardware", "current"});
    constexpr int reads = 4;
    // resultOf() waits for each read before the next starts, which is the order in which an HTTP
    // stack would reuse an idle connection. Request i is looked up by position, which holds as
    // long as each read arrives just once.
    for (int i = 0; i < reads; ++i) {
        QCOMPARE(resultOf(api.send(Method::Get, url, 2000ms, Answer::Body)).ok(), ok);
        QCOMPARE(server.requests().at(i).headers.value("connection"), QByteArray("close"));
    }
    QTest::qWait(100); // a fixed wait is the assertion: room for a request sent once more
    // Four reads must give four requests over four connections. Fewer connections would mean that
    // one was reused, more requests that a read was repeated.
    QCOMPARE(server.count("GET", "/metrics/hardware/current"), reads);
    QCOMPARE(server.connections(), reads);
}

// Slow reads hold their connections; a health probe opens its own at once instead of
// waiting for one of theirs.
void TestConnection::healthProbeDoesNotWaitForSlowReads() {
    FixtureServer server;
    server.on("GET", "/metrics/hardware/current", Reply::hanging());
    server.on("GET", "/health", Reply::withStatus(200));
    BrainApi api;
    // Default-constructed, so these are the dashboard's real deadlines and not the shortened ones.
    // Four times the read deadline keeps the hanging reads open well past the probe.
    const Timings real;
    QList<Promise<ApiResult>> reads;
    for (int i = 0; i < 20; ++i)
        reads.append(api.send(Method::Get,
                              BrainApi::url(server.baseUrl(), {"metrics", "hardware", "current"}),
                              real.read * 4, Answer::Body));
    // All twenty reads have to be at the server before the probe is sent. That is more than a
    // usual per-host limit would let through at once, such as the six parallel requests of Qt's
    // network access manager, so a probe sharing such a limit would have to queue.
    QTRY_COMPARE(server.count("GET", "/metrics/hardware/current"), 20);

    QElapsedTimer clock;
    clock.start();
    auto probe = api.send(Method::Get, BrainApi::url(server.baseUrl(), {"health"}),
                          real.healthProbe, Answer::StatusOnly);
    const ApiResult answer = resultOf(probe);
    QVERIFY2(answer.ok(), qPrintable(answer.failure()));
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    // Had a read ended meanwhile, the quick probe could be owed to a connection that became free;
    // all of them must still be waiting.
    for (const auto& read : reads)
        QVERIFY(!read.isResolved());
}

// The same replies are read in three ways. StatusOnly succeeds on a 200 even with a cut body, Body
// fails when the body is cut, and StatusAndWholeBody succeeds but hands over no part of a cut
// body. A 500 fails whatever is done with the body.
void TestConnection::statusOnlyCallsIgnoreTheBody_data() {
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("ok");
    QTest::newRow("status only, whole body") << Answer::StatusOnly << "whole" << true;
    QTest::newRow("status only, body cut") << Answer::StatusOnly << "cut" << true;
    QTest::newRow("status only, 500 with a cut body") << Answer::StatusOnly << "cut 500" << false;
    QTest::newRow("body read, whole body") << Answer::Body << "whole" << true;
    QTest::newRow("body read, chunked body") << Answer::Body << "chunked" << true;
    QTest::newRow("body read, body cut") << Answer::Body << "cut" << false;
    QTest::newRow("body read, chunked body cut") << Answer::Body << "chunked cut" << false;
    // The connect probe: a 200 connects whatever its body; the body comes only whole.
    QTest::newRow("status, whole body") << Answer::StatusAndWholeBody << "whole" << true;
    QTest::newRow("status, chunked body") << Answer::StatusAndWholeBody << "chunked" << true;
    QTest::newRow("status, body cut") << Answer::StatusAndWholeBody << "cut" << true;
    QTest::newRow("status, chunked body cut")
        << Answer::StatusAndWholeBody << "chunked cut" << true;
    QTest::newRow("status, 500 with a cut body")
        << Answer::StatusAndWholeBody << "cut 500" << false;
}

void TestConnection::statusOnlyCallsIgnoreTheBody() {
    QFETCH(Answer, answer);
    QFETCH(QString, reply);
    QFETCH(bool, ok);

    const QByteArray body = R"({"status":"ok","detail":"a body long enough to be cut in two"})";
    // The words of the table combine: "chunked cut" gives a 200 that is both chunked and cut, and
    // "cut 500" a cut reply with status 500.
    Reply r = Reply::json(body, reply.endsWith(u"500") ? 500 : 200);
    r.cutBody = reply.contains(u"cut");
    r.chunked = reply.startsWith(u"chunked");
    FixtureServer server;
    server.on("GET", "/x", r);
    BrainApi api;
    const ApiResult result =
        resultOf(api.send(Method::Get, BrainApi::url(server.baseUrl(), {"x"}), 2000ms, answer));
    QVERIFY2(result.ok() == ok, qPrintable(result.failure()));
    // Nothing is checked about the body for StatusOnly, as its caller does not ask for one.
    // Otherwise the body is either complete or empty, never the half that arrived.
    if (ok && answer != Answer::StatusOnly)
        QCOMPARE(result.body, r.cutBody ? QByteArray() : body);
    // The error has to mention the body, so that a cut answer can be told from a server that did
    // not respond.
    if (!ok && answer == Answer::Body)
        QVERIFY2(result.error.contains(u"body"), qPrintable(result.error));
}

// The other 2xx codes and the redirect count as failures, and the message ends with the status
// that was received.
void TestConnection::onlyStatus200IsSuccess_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("expected");
    QTest::newRow("200") << 200 << "Brain PC reboot initiated. System will restart in 5 seconds...";
    QTest::newRow("201") << 201 << "Failed to reboot Brain PC: 201";
    QTest::newRow("204") << 204 << "Failed to reboot Brain PC: 204";
    QTest::newRow("302") << 302 << "Failed to reboot Brain PC: 302";
    QTest::newRow("500") << 500 << "Failed to reboot Brain PC: 500";
}

void TestConnection::onlyStatus200IsSuccess() {
    QFETCH(int, status);
    QFETCH(QString, expected);

    FixtureServer a;
    a.on("GET", "/health", Reply::withStatus(200));
    Reply reply = Reply::withStatus(status);
    // A redirect needs a Location before a client can follow it. Without the header, the zero
    // count for /elsewhere at the end would prove nothing.
    if (status == 302)
        reply.headers.append(std::make_pair(QByteArray("Location"), QByteArray("/elsewhere")));
    a.on("POST", "/system/reboot", reply);
    Dashboard d(loopbackSettings(a.baseUrl()));
    QVERIFY(d.connect());
    // The answer is given inside the signal's own handler, so answerConfirmation() runs while the
    // signal is still being emitted and has to work from there.
    connect(&d.state, &AdminDashboardState::confirmationRequested, &d.state,
            [&](PowerCommand::Value) { d.state.answerConfirmation(true); });

    // Drops the message left by the connect, so that the first notification below belongs to the
    // command.
    d.notes.clear();
    d.state.rebootBrainPC();
    QVERIFY(QTest::qWaitFor([&] { return !d.notes.isEmpty(); }, 3000));
    QCOMPARE(d.notifications().first().second, expected);
    QCOMPARE(d.state.isConnected(), status != 200); // an accepted command disconnects
    QCOMPARE(a.count("GET", "/elsewhere"), 0);
}

// A cut body still counts as accepted, because the status has arrived. The time-out and the
// dropped connection are compared by prefix only, since the rest of those texts describes the
// network error.
void TestConnection::powerCommands_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QStringList>("expected"); // notifications in order, "~" = prefix only

    QTest::newRow("reboot accepted")
        << "reboot"
        << "200"
        << QStringList{"Brain PC reboot initiated. System will restart in 5 seconds...",
                       "Disconnected from Brain PC"};
    QTest::newRow("shutdown accepted")
        << "shutdown"
        << "200"
        << QStringList{"Brain PC shutdown initiated. System will power off in 5 seconds...",
                       "Disconnected from Brain PC"};
    QTest::newRow("reboot accepted, body cut short")
        << "reboot"
        << "cut"
        << QStringList{"Brain PC reboot initiated. System will restart in 5 seconds...",
                       "Disconnected from Brain PC"};
    QTest::newRow("shutdown refused") << "shutdown"
                                      << "500" << QStringList{"Failed to shutdown Brain PC: 500"};
    QTest::newRow("shutdown time-out")
        << "shutdown"
        << "hang" << QStringList{"~Failed to shutdown Brain PC: Timed out"};
    QTest::newRow("reboot connection dropped")
        << "reboot"
        << "close" << QStringList{"~Failed to send reboot command: "};
}

void TestConnection::powerCommands() {
    QFETCH(QString, command);
    QFETCH(QString, reply);
    QFETCH(QStringList, expected);

    FixtureServer a;
    a.on("GET", "/health", Reply::withStatus(200));
    a.on("POST", "/system/" + command.toLatin1(), replyOf(reply));
    Dashboard d(loopbackSettings(a.baseUrl()));
    QVERIFY(d.connect());
    QList<PowerCommand::Value> asked;
    connect(&d.state, &AdminDashboardState::confirmationRequested, &d.state,
            [&](PowerCommand::Value which) {
                asked.append(which);
                d.state.answerConfirmation(true);
            });

    d.notes.clear();
    const bool reboot = command == u"reboot";
    reboot ? d.state.rebootBrainPC() : d.state.shutdownBrainPC();
    // An accepted command has to bring two messages, the announcement and then the disconnect, and
    // a failed one a single message. Waiting for the full number keeps the loop below from reading
    // past the end.
    QVERIFY(QTest::qWaitFor([&] { return d.notes.size() == expected.size(); }, 3000));
    // Comparing the whole list also shows that the question was asked just once.
    QCOMPARE(asked, QList{reboot ? PowerCommand::Reboot : PowerCommand::Shutdown});
    for (int i = 0; i < expected.size(); ++i) {
        const QString text = d.notifications().at(i).second;
        // The marker "~" is cut off before the prefix is compared but still counts in
        // expected.at(i).size(), so the text needs at least two characters after the prefix. This
        // makes sure that the message gives some reason.
        if (expected.at(i).startsWith(u'~'))
            QVERIFY2(text.startsWith(expected.at(i).mid(1)) && text.size() > expected.at(i).size(),
                     qPrintable(text));
        else
            QCOMPARE(text, expected.at(i));
    }
    const bool accepted = reply == u"200" || reply == u"cut";
    QCOMPARE(d.state.isConnected(), !accepted);
    QCOMPARE(d.notifications().first().first, accepted ? Kind::Success : Kind::Error);
}

// Covers a question answered with no and one replaced by another before it was answered. Neither
// may send a command, show a message or end the connection.
void TestConnection::declinedConfirmationSendsNothing() {
    FixtureServer a;
    a.on("GET", "/health", Reply::withStatus(200));
    Dashboard d(loopbackSettings(a.baseUrl()));
    QVERIFY(d.connect());
    d.notes.clear();

    d.state.rebootBrainPC();
    d.state.answerConfirmation(false);
    d.state.shutdownBrainPC();
    d.state.rebootBrainPC(); // replaces the open shutdown question, which counts as no
    d.state.answerConfirmation(false);
    // A command is out from the moment of the call; once those out now have ended, any
    // of them has reached the server.
    QVERIFY(deliverQueued());
    // Only the requests out at this moment are waited for. While connected, the periodic checks
    // keep starting new ones, so a wait for none in flight might not find a quiet moment.
    const auto out = requestsNow(d.state);
    QTRY_VERIFY(allEnded(out));
    QCOMPARE(a.count("POST", "/system/reboot"), 0);
    QCOMPARE(a.count("POST", "/system/shutdown"), 0);
    QVERIFY(d.notes.isEmpty());
    QVERIFY(d.state.isConnected());
}

// A magic packet is six bytes of 0xFF followed by the address sixteen times, 6 + 16 * 6 = 102
// bytes. The loop visits offsets 6, 12 and so on up to 96, which are the sixteen copies.
void TestConnection::magicPacketLayout() {
    QString error;
    const auto packet = magicPacket(QStringLiteral("01-02-03-04-05-06"), &error);
    QVERIFY(packet);
    QCOMPARE(packet->size(), 102);
    QCOMPARE(packet->left(6), QByteArray(6, char(0xFF)));
    for (int at = 6; at < 102; at += 6)
        QCOMPARE(packet->mid(at, 6), QByteArray::fromHex("010203040506"));
    // Lower-case digits and extra groups beyond the sixth are accepted.
    QCOMPARE(magicPacket(QStringLiteral("aa-bb-cc-dd-ee-ff-00"), &error)->mid(6, 6),
             QByteArray::fromHex("aabbccddeeff"));
}

// `mention` is the part of the error that names the cause: the number of groups or the offending
// group in quotes. Groups are separated by dashes only, so an address with colons counts as one
// group. "1FF" is valid hexadecimal but is 511, above the 255 that fit a byte.
void TestConnection::badMacAddressesFail_data() {
    QTest::addColumn<QString>("mac");
    QTest::addColumn<QString>("mention");
    QTest::newRow("five groups") << "01-02-03-04-05"
                                 << "5 groups";
    QTest::newRow("not hexadecimal") << "01-02-03-04-05-zz"
                                     << "\"zz\"";
    QTest::newRow("more than a byte") << "01-02-03-04-05-1FF"
                                      << "\"1FF\"";
    QTest::newRow("empty group") << "01--03-04-05-06"
                                 << "\"\"";
    QTest::newRow("colons") << "01:02:03:04:05:06"
                            << "1 groups";
}

void TestConnection::badMacAddressesFail() {
    QFETCH(QString, mac);
    QFETCH(QString, mention);

    // The receiver listens on the port given to the dashboard, so a packet sent in spite of the
    // bad address would show up here.
    QUdpSocket receiver;
    QVERIFY(receiver.bind(QHostAddress::LocalHost, 0));
    BuiltInSettings settings = loopbackSettings();
    settings.macAddress = mac;
    settings.wakeOnLanPort = receiver.localPort();
    Dashboard d(settings);
    d.state.wakeOnLan();
    // Read without any waiting: the address is checked and the failure reported within the call.
    QCOMPARE(d.notifications().size(), 1);
    const auto [kind, text] = d.notifications().first();
    QCOMPARE(kind, Kind::Error);
    QVERIFY2(text.startsWith(u"Failed to send Wake-on-LAN packet: ") && text.contains(mention),
             qPrintable(text));
    QTest::qWait(50); // a fixed wait is the assertion: no datagram arrives
    QVERIFY(!receiver.hasPendingDatagrams());
}

void TestConnection::wakeOnLanSendsOneDatagram() {
    QUdpSocket receiver;
    QVERIFY(receiver.bind(QHostAddress::LocalHost, 0));
    BuiltInSettings settings = loopbackSettings();
    settings.wakeOnLanPort = receiver.localPort();
    Dashboard d(settings);
    d.state.wakeOnLan();
    QCOMPARE(d.notifications(),
             (QList<std::pair<Kind, QString>>{
                 {Kind::Success, "Wake-on-LAN Magic Packet sent to Brain PC!"}}));
    QVERIFY(QTest::qWaitFor([&] { return receiver.hasPendingDatagrams(); }, 1000));
    QString error;
    // The bytes must equal what magicPacket() builds for the same address, whose layout has a test
    // of its own. Dereferencing the result relies on the address in the loopback settings being
    // valid.
    QCOMPARE(receiver.receiveDatagram().data(), *magicPacket(settings.macAddress, &error));
    // One datagram has been taken out by now, so anything still pending would be a second one.
    QVERIFY(!receiver.hasPendingDatagrams());
}

// Runs under a QCoreApplication: the sockets and timers need its event loop, but no display is
// required.
QTEST_GUILESS_MAIN(TestConnection)
#include "test_connection.moc"

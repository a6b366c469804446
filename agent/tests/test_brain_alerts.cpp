// Alerts: the rules' keys, the rules judged by the running service under a clock the test
// sets, and the notifications delivered from the outbox to receivers on 127.0.0.1.
#include "brain_service.h"
#include "fakes.h"
#include "fixture_server.h"
#include "fixture_tree.h"
#include "tls_server.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>

using namespace kavrel::brain;
using kavrel::fixture::FixtureServer;
using kavrel::fixture::Reply;
using json = nlohmann::json;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// One step of a rule case: the disk at `percent` from now on, then the clock `seconds` on.
struct Step {
    double percent;
    int seconds;
};

// The service over a fixture machine with one disk, judged every 20 ms under a clock that
// moves only when the test says so; the disk's fill and the boot id are the test's to set.
class AlertBench {
public:
    AlertBench() {
        m_tree.add({
            {"proc/stat", "cpu  100 0 50 800 50 0 0 0 0 0\ncpu0 1 0 1 1\n"},
            {"proc/meminfo", "MemTotal: 1000 kB\nMemAvailable: 600 kB\n"},
        });
        setMount("/srv");
        setBoot("boot-a");
        QFile file(m_dir.filePath(QStringLiteral("token")));
        if (!file.open(QIODevice::WriteOnly) || file.write(token.toByteArray() + '\n') < 0)
            qFatal("cannot write the token file");
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
    // The Brain API's token, which no receiver may ever see.
    static constexpr QByteArrayView token =
        "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
    void setMount(const QByteArray& mountPoint) {
        m_tree.add({{"proc/self/mountinfo",
                     "22 1 259:2 / " + mountPoint + " rw - ext4 /dev/nvme0n1p2 rw\n"}});
    }
    void setBoot(const QByteArray& id) {
        m_tree.add({{"proc/sys/kernel/random/boot_id", id + '\n'}});
    }
    QString database() const { return m_dir.filePath(QStringLiteral("history.db")); }

    // Starts the service with the config's text (the listen port and database added).
    bool start(const QByteArray& text) {
        m_service.reset();
        auto parsed =
            parseConfig("listen = 127.0.0.1:1\ndatabase = " + database().toUtf8() + '\n' + text);
        if (auto* error = std::get_if<ConfigError>(&parsed)) {
            qWarning("%s", qPrintable(error->message));
            return false;
        }
        AgentConfig config = std::get<AgentConfig>(parsed);
        config.listenPort = 0;
        config.control.dockerSocket = dockerSocket.isEmpty()
                                          ? m_dir.filePath(QStringLiteral("no-docker.sock"))
                                          : dockerSocket;
        BrainService::Options options;
        options.roots = {m_tree.path("proc"), m_tree.path("sys")};
        options.livePeriod = 20ms;
        options.spaceOf = [this](const QString&) {
            ++m_sampled;
            return std::optional(Space{1000, quint64(m_permille.load())});
        };
        const auto clock = [this] { return this->clock(); };
        options.alerts.now = [this, clock] {
            ++m_looked;
            return clock();
        };
        options.alerts.period = 20ms;
        options.outbox.now = clock;
        options.outbox.firstPause = 50ms;
        options.outbox.longestPause = 400ms;
        options.outbox.limits.time = 1s;
        options.outbox.heartbeatPeriod = 100ms;
        m_service = std::make_unique<BrainService>(config, options);
        return !m_service->start();
    }
    void stop() { m_service.reset(); }
    QString dockerSocket; // none unless set

    void setClock(const QDateTime& time) { m_clock = time.toMSecsSinceEpoch(); }
    // The clock runs from now on, `ahead` of the machine's, as the outbox's pauses need.
    void runClock(std::chrono::milliseconds ahead = 0ms) {
        m_clock = ahead.count();
        m_running = true;
    }
    QDateTime clock() const {
        return QDateTime::fromMSecsSinceEpoch(
            m_clock.load() + (m_running ? QDateTime::currentMSecsSinceEpoch() : 0));
    }

    // The disk at `percent`, seen by a reading and then by a look of the alerts; then the
    // clock `seconds` on, and a look after that.
    bool step(const Step& step) {
        m_permille = qint64(step.percent * 10);
        if (!waitFor(m_sampled, 2) || !waitFor(m_looked, 2))
            return false;
        m_clock += step.seconds * 1000LL;
        return waitFor(m_looked, 2);
    }

    httplib::Client client() const {
        httplib::Client client("127.0.0.1", m_service->port());
        client.set_read_timeout(5);
        client.set_bearer_token_auth(std::string(token.data(), size_t(token.size())));
        return client;
    }
    json get(const char* path) const {
        const auto answer = client().Get(path);
        return answer && answer->status == 200 ? json::parse(answer->body, nullptr, false) : json();
    }
    QByteArray metrics() const {
        const auto answer = client().Get("/metrics");
        return answer ? QByteArray::fromStdString(answer->body) : QByteArray();
    }
    // Whether /metrics says the outbox holds `length` notifications.
    bool outboxHolds(int length) const {
        return metrics().contains("kavrel_brain_alert_outbox_length " + QByteArray::number(length) +
                                  '\n');
    }
    int post(const char* path, json* body = nullptr) const {
        const auto answer = client().Post(path, "", "application/json");
        if (answer && body)
            *body = json::parse(answer->body, nullptr, false);
        return answer ? answer->status : 0;
    }
    // Queues `count` test messages: their ids, -1 for one not queued.
    QList<int> sendTests(int count) const {
        QList<int> ids;
        for (int i = 0; i < count; ++i) {
            json queued;
            ids.append(post("/alerts/test", &queued) == 200 ? queued.value("id", -1) : -1);
        }
        return ids;
    }
    // "firing disk /srv 95%", oldest first.
    QStringList events() const {
        QStringList out;
        const json answer = get("/alerts");
        if (!answer.is_object())
            return {QStringLiteral("no answer")};
        for (const json& e : answer.value("events", json::array()))
            out.prepend(QString::fromStdString(e["state"].get<std::string>() + ' ' +
                                               e["message"].get<std::string>()));
        return out;
    }

private:
    static bool waitFor(std::atomic<int>& counter, int more) {
        const int target = counter.load() + more;
        return QTest::qWaitFor([&] { return counter.load() >= target; }, 10'000);
    }

    QTemporaryDir m_dir;
    FixtureTree m_tree;
    std::atomic<qint64> m_permille{400};
    std::atomic<qint64> m_clock{QDateTime(QDate(2030, 3, 5), QTime(12, 0)).toMSecsSinceEpoch()};
    std::atomic<bool> m_running{false};
    std::atomic<int> m_sampled{0};
    std::atomic<int> m_looked{0};
    std::unique_ptr<BrainService> m_service;
};

// A receiver of notifications: every POST it took, by its body; it answers with the replies
// queued in `next`, in order, then 200.
struct Receiver {
    Receiver() {
        server.onUnmatched([this](const kavrel::fixture::Request& request) {
            if (request.method == "POST")
                bodies.append(request.body);
            return next.isEmpty() ? Reply::withStatus(200) : next.takeFirst();
        });
    }
    QByteArray url(const char* path = "/topic") const { return server.baseUrl().toUtf8() + path; }
    // The ids of the test messages taken, in order.
    QList<int> ids() const {
        QList<int> out;
        for (const QByteArray& body : bodies)
            out.append(json::parse(body).value("id", -1));
        return out;
    }
    // Whether any request carried the Brain API's token, in whatever header or body.
    bool sawToken() const {
        for (const auto& request : server.requests()) {
            if (request.headers.contains("authorization") ||
                request.body.contains(AlertBench::token))
                return true;
            for (const QByteArray& value : request.headers)
                if (value.contains(AlertBench::token))
                    return true;
        }
        return false;
    }
    FixtureServer server;
    QList<Reply> next;
    QList<QByteArray> bodies;
};

Reply redirectTo(const QByteArray& location) {
    Reply reply = Reply::withStatus(307);
    reply.headers.append({"Location", location});
    return reply;
}

// The fakes of systemd and Docker on a thread of their own, so that they answer the service's
// looks while this thread waits in a request, or in the service's end.
class MachineThread {
public:
    MachineThread() : m_context(std::make_unique<QObject>()) {
        m_thread.start();
        m_context->moveToThread(&m_thread);
        run([this] {
            m_machine = std::make_unique<fakes::FakeMachine>();
            m_error = m_machine->start();
        });
    }
    ~MachineThread() {
        run([this] { m_machine.reset(); });
        m_thread.quit();
        m_thread.wait();
    }
    std::optional<QString> error() const { return m_error; }
    // Runs `change` on the fakes' thread, and waits for it.
    void run(const std::function<void()>& change) {
        QMetaObject::invokeMethod(m_context.get(), change, Qt::BlockingQueuedConnection);
    }
    fakes::FakeMachine& machine() { return *m_machine; }

private:
    QThread m_thread;
    std::unique_ptr<QObject> m_context;
    std::unique_ptr<fakes::FakeMachine> m_machine;
    std::optional<QString> m_error;
};

} // namespace

class TestBrainAlerts : public QObject {
    Q_OBJECT

private slots:
    void configKeys_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("error"); // empty: the config reads
        QTest::newRow("thresholds")
            << QByteArray("alert_cpu = 90 for 5m\nalert_ram = 85.5 for 30s\n"
                          "alert_temperature = 90 for 1h\n"
                          "alert_gpu_temperature = 85 for 2m\n"
                          "alert_disk = 90 for 10m\n")
            << QString();
        QTest::newRow("services and containers")
            << QByteArray("alert_services = nginx, ollama.service\nalert_services_for = 2m\n"
                          "alert_containers = *\nalert_reboot = on\nquiet_hours = 23:00-07:00\n")
            << QString();
        QTest::newRow("channels") << QByteArray("notify_ntfy = https://ntfy.sh/t\n"
                                                "notify_webhook = http://127.0.0.1:9/h\n"
                                                "heartbeat_url = https://hc.example/ping/x\n")
                                  << QString();
        QTest::newRow("no duration") << QByteArray("\nalert_disk = 90\n") << "line 2: alert_disk";
        QTest::newRow("a duration without unit")
            << QByteArray("alert_cpu = 90 for 5\n") << "line 1: alert_cpu";
        QTest::newRow("a duration over a day")
            << QByteArray("alert_cpu = 90 for 25h\n") << "line 1: alert_cpu";
        QTest::newRow("zero seconds")
            << QByteArray("alert_ram = 90 for 0s\n") << "line 1: alert_ram";
        QTest::newRow("over 100 percent")
            << QByteArray("alert_disk = 101 for 1m\n") << "line 1: alert_disk";
        QTest::newRow("given twice") << QByteArray("alert_ram = 90 for 1m\nalert_ram = 80 for 1m\n")
                                     << "line 2: \"alert_ram\" is given twice";
        QTest::newRow("a unit that is no service")
            << QByteArray("alert_services = reboot.target\n") << "line 1: alert_services";
        QTest::newRow("a service that reboots")
            << QByteArray("alert_services = systemd-reboot\n") << "line 1: alert_services";
        QTest::newRow("a container name with a slash")
            << QByteArray("alert_containers = a/b\n") << "line 1: alert_containers";
        QTest::newRow("reboot yes") << QByteArray("alert_reboot = yes\n") << "line 1: alert_reboot";
        QTest::newRow("quiet hours backwards text")
            << QByteArray("quiet_hours = 7-23\n") << "line 1: quiet_hours";
        QTest::newRow("quiet hours of no length")
            << QByteArray("quiet_hours = 07:00-07:00\n") << "line 1: quiet_hours";
        QTest::newRow("ntfy over ftp")
            << QByteArray("notify_ntfy = ftp://ntfy.sh/t\n") << "line 1: notify_ntfy";
        QTest::newRow("webhook with a password")
            << QByteArray("notify_webhook = https://u:p@example.org/h\n")
            << "line 1: notify_webhook";
        QTest::newRow("gotify without its token")
            << QByteArray("notify_gotify = https://gotify.example\n") << "notify_gotify and";
        QTest::newRow("a gotify token file that is not there")
            << QByteArray("notify_gotify_token_file = /nonexistent/token\n")
            << "line 1: notify_gotify_token_file";
    }
    void configKeys() {
        QFETCH(QByteArray, text);
        QFETCH(QString, error);
        const auto parsed = parseConfig(text);
        if (error.isEmpty()) {
            const auto* problem = std::get_if<ConfigError>(&parsed);
            QVERIFY2(!problem, problem ? qPrintable(problem->message) : "");
        } else {
            QVERIFY(std::holds_alternative<ConfigError>(parsed));
            QVERIFY2(std::get<ConfigError>(parsed).message.startsWith(error),
                     qPrintable(std::get<ConfigError>(parsed).message));
        }
    }

    void readsRules() {
        const auto parsed = parseConfig("alert_disk = 92.5 for 90s\nalert_services = nginx\n"
                                        "quiet_hours = 22:30-06:15\n");
        const AlertConfig& alerts = std::get<AgentConfig>(parsed).alerts;
        QCOMPARE(alerts.disk->limit, 92.5);
        QCOMPARE(alerts.disk->duration, 90s);
        QCOMPARE(alerts.servicesFor, 60s);
        QCOMPARE(alerts.quietHours->start, 22 * 60 + 30);
        QCOMPARE(alerts.quietHours->end, 6 * 60 + 15);
        QCOMPARE(alerts.rules(), QStringList({"disk", "service"}));
        QVERIFY(!alerts.anyChannel());
    }

    // The disk rule at 90 % for a minute, judged by the service as the clock moves.
    void ruleCases_data() {
        QTest::addColumn<QList<Step>>("steps");
        QTest::addColumn<QStringList>("events");
        QTest::newRow("a burst shorter than the duration")
            << QList<Step>{{95, 30}, {95, 29}, {40, 60}, {96, 59}, {40, 120}} << QStringList();
        QTest::newRow("sustained")
            << QList<Step>{{95, 30}, {95, 30}, {95, 300}} << QStringList{"firing disk /srv 95%"};
        QTest::newRow("flapping around the threshold")
            << QList<Step>{{95, 60}, {95, 10}, {85, 20}, {91, 20}, {89, 20}, {92, 20},
                           {88, 30}, {93, 30}, {40, 60}, {40, 60}, {91, 30}, {40, 60}}
            << QStringList{"firing disk /srv 95%", "resolved disk /srv 40% again"};
        QTest::newRow("resolved") << QList<Step>{{95, 60}, {95, 10}, {40, 59}, {40, 1}, {40, 300}}
                                  << QStringList{"firing disk /srv 95%",
                                                 "resolved disk /srv 40% again"};
    }
    void ruleCases() {
        QFETCH(QList<Step>, steps);
        QFETCH(QStringList, events);
        AlertBench bench;
        QVERIFY(bench.start("alert_disk = 90 for 1m\n"));
        for (const Step& step : steps)
            QVERIFY(bench.step(step));
        QCOMPARE(bench.events(), events);
        const json alerts = bench.get("/alerts");
        QCOMPARE(qsizetype(alerts["active"].size()), events.size() % 2);
    }

    // A firing alert whose subject is gone (the mount unmounted) resolves as gone; what took
    // its place is judged on its own.
    void goneSubject() {
        AlertBench bench;
        QVERIFY(bench.start("alert_disk = 90 for 1m\n"));
        QVERIFY(bench.step({95, 60}));
        QVERIFY(bench.step({95, 1}));
        bench.setMount("/data");
        QVERIFY(bench.step({95, 60}));
        QVERIFY(bench.step({95, 1}));
        QCOMPARE(bench.events(), QStringList({"firing disk /srv 95%", "firing disk /data 95%",
                                              "resolved disk /srv 95%: gone"}));
        const json alerts = bench.get("/alerts");
        QCOMPARE(alerts["active"].size(), 1u);
        QCOMPARE(alerts["events"][0]["value"].get<std::string>(), "gone");
    }

    // Alerts that fire and resolve inside the quiet hours reach the receiver once, as one
    // summary at their end; one still firing then comes on its own.
    void quietHours() {
        Receiver receiver;
        AlertBench bench;
        bench.setClock(QDateTime(QDate(2030, 3, 5), QTime(23, 10)));
        QVERIFY(bench.start("alert_disk = 90 for 1m\nalert_ram = 50 for 1m\n"
                            "quiet_hours = 23:00-07:00\nnotify_webhook = " +
                            receiver.url() + '\n'));
        // ram stays at 40 %; the disk fires and resolves, then fires again and stays.
        for (const Step& step :
             {Step{95, 60}, Step{95, 10}, Step{40, 60}, Step{40, 10}, Step{95, 60}, Step{95, 10}})
            QVERIFY(bench.step(step));
        QCOMPARE(bench.events().size(), 3);
        QTest::qWait(200);
        QCOMPARE(receiver.bodies.size(), 0);
        bench.setClock(QDateTime(QDate(2030, 3, 6), QTime(7, 0, 30)));
        QVERIFY(bench.step({95, 10}));
        QTRY_COMPARE(receiver.bodies.size(), 2);
        const json summary = json::parse(receiver.bodies.at(0));
        QCOMPARE(summary["kind"].get<std::string>(), "summary");
        QCOMPARE(summary["events"].size(), 2u);
        QCOMPARE(summary["message"].get<std::string>(),
                 "During the quiet hours 23:00-07:00: disk /srv 95%; disk /srv 40% again");
        const json still = json::parse(receiver.bodies.at(1));
        QCOMPARE(still["kind"].get<std::string>(), "event");
        QCOMPARE(still["state"].get<std::string>(), "firing");
        QCOMPARE(still["id"].get<int>(), 3);
        // Told once: later looks send nothing more.
        QVERIFY(bench.step({95, 10}));
        QTest::qWait(200);
        QCOMPARE(receiver.bodies.size(), 2);

        // Held when the service stops, and the quiet hours gone from the config at its start.
        bench.setClock(QDateTime(QDate(2030, 3, 6), QTime(23, 10)));
        QVERIFY(bench.step({40, 60}));
        QVERIFY(bench.step({40, 1}));
        QCOMPARE(bench.events().size(), 4);
        bench.stop();
        QVERIFY(bench.start("alert_disk = 90 for 1m\nnotify_webhook = " + receiver.url() + '\n'));
        QVERIFY(bench.step({40, 1}));
        QTRY_COMPARE(receiver.bodies.size(), 3);
        QCOMPARE(json::parse(receiver.bodies.at(2))["message"].get<std::string>(),
                 "During the quiet hours of an earlier config: disk /srv 40% again");
    }

    // A changed boot id is one reboot event with the time of the last sample before it; a
    // restart on the same boot is none, and an alert firing before a restart is not fired
    // again after it.
    void rebootAndRestart() {
        Receiver receiver;
        AlertBench bench;
        const QByteArray config =
            "alert_reboot = on\nalert_disk = 90 for 1m\nnotify_webhook = " + receiver.url() + '\n';
        QVERIFY(bench.start(config));
        QVERIFY(bench.step({95, 60}));
        QVERIFY(bench.step({95, 10}));
        QCOMPARE(bench.events(), QStringList{"firing disk /srv 95%"});
        bench.stop();
        {
            HistoryStore history({bench.database()});
            QVERIFY(!history.open());
            Sample sample;
            sample.time = bench.clock().toSecsSinceEpoch() - 30;
            sample.cpu = 10;
            sample.ram = 40;
            QVERIFY(history.append(sample));
        }
        const QString lastSample =
            QString::fromStdString(localTimestamp(bench.clock().toSecsSinceEpoch() - 30));
        QVERIFY(bench.start(config));
        QVERIFY(bench.step({95, 120}));
        QCOMPARE(bench.events(), QStringList{"firing disk /srv 95%"});
        bench.stop();
        bench.setBoot("boot-b");
        QVERIFY(bench.start(config));
        QVERIFY(bench.step({95, 10}));
        QCOMPARE(
            bench.events(),
            QStringList({"firing disk /srv 95%",
                         "firing machine started again (last sample before: " + lastSample + ')'}));
        const json alerts = bench.get("/alerts");
        QCOMPARE(alerts["active"].size(), 1u);
        QCOMPARE(alerts["events"][0]["rule"].get<std::string>(), "reboot");
        QCOMPARE(alerts["events"][0]["value"].get<std::string>(), lastSample.toStdString());
        QTRY_COMPARE(receiver.bodies.size(), 2);
    }

    // The test message through each channel as its receiver reads it, and never the token.
    void channels() {
        Receiver ntfy, gotify, webhook, checker;
        AlertBench bench;
        bench.runClock();
        QTemporaryDir dir;
        QFile token(dir.filePath(QStringLiteral("gotify")));
        QVERIFY(token.open(QIODevice::WriteOnly));
        token.write("AbC.dEf-123_x\n");
        token.close();
        token.setPermissions(QFile::ReadOwner);
        QVERIFY(bench.start("notify_ntfy = " + ntfy.url("/kavrel-alerts") +
                            "\nnotify_gotify = " + gotify.url("/g/") +
                            "\nnotify_gotify_token_file = " + token.fileName().toUtf8() +
                            "\nnotify_webhook = " + webhook.url("/hook?k=1") +
                            "\nheartbeat_url = " + checker.url("/ping") + '\n'));
        json queued;
        QCOMPARE(bench.post("/alerts/test", &queued), 200);
        QCOMPARE(queued["status"].get<std::string>(), "queued");
        QVERIFY(queued["channels"] == json({"ntfy", "gotify", "webhook"}));
        QTRY_COMPARE(webhook.bodies.size(), 1);
        QTRY_COMPARE(ntfy.bodies.size(), 1);
        QTRY_COMPARE(gotify.bodies.size(), 1);

        const auto& published = ntfy.server.requests().at(0);
        QCOMPARE(published.target, "/kavrel-alerts");
        QVERIFY(published.headers.value("title").startsWith("kavrel-brain on "));
        QVERIFY(published.headers.value("title").endsWith(": test"));
        QCOMPARE(published.headers.value("priority"), "default");
        QCOMPARE(published.headers.value("tags"), "bell");
        QVERIFY(published.body.startsWith("Test notification from kavrel-brain"));

        const auto& pushed = gotify.server.requests().at(0);
        QCOMPARE(pushed.target, "/g/message");
        QCOMPARE(pushed.headers.value("x-gotify-key"), "AbC.dEf-123_x");
        const json message = json::parse(pushed.body);
        QCOMPARE(message["priority"].get<int>(), 4);
        QVERIFY(message["title"].get<std::string>().starts_with("kavrel-brain on "));

        const auto& posted = webhook.server.requests().at(0);
        QCOMPARE(posted.target, "/hook?k=1");
        QCOMPARE(posted.headers.value("content-type"), "application/json");
        const json hook = json::parse(posted.body);
        QCOMPARE(hook["kind"].get<std::string>(), "test");
        QCOMPARE(hook["id"].get<int>(), queued["id"].get<int>());
        // The heartbeat, again and again while the service runs.
        QTRY_VERIFY(checker.server.count("GET", "/ping") >= 3);
        for (const Receiver* receiver : {&ntfy, &gotify, &webhook, &checker})
            QVERIFY(!receiver->sawToken());
        QTRY_VERIFY(bench.outboxHolds(0));
    }

    // One webhook receiver and what it does with the first messages; every row sends three
    // test messages and expects the ids the receiver takes, in order, and what is left.
    void delivery_data() {
        QTest::addColumn<QList<Reply>>("replies");
        QTest::addColumn<QList<int>>("taken"); // positions of the three messages (1, 2, 3)
        QTest::newRow("5xx, then 200")
            << QList<Reply>{Reply::withStatus(503), Reply::withStatus(500), Reply::withStatus(502)}
            << QList<int>{1, 1, 1, 1, 2, 3};
        QTest::newRow("too many requests, then 200")
            << QList<Reply>{Reply::withStatus(429)} << QList<int>{1, 1, 2, 3};
        QTest::newRow("a 4xx is not asked again")
            << QList<Reply>{Reply::withStatus(400), Reply::withStatus(404)} << QList<int>{1, 2, 3};
        QTest::newRow("an answer that never comes")
            << QList<Reply>{Reply::hanging()} << QList<int>{1, 1, 2, 3};
        QTest::newRow("a connection closed unanswered")
            << QList<Reply>{Reply::closing()} << QList<int>{1, 1, 2, 3};
        Reply huge = Reply::withStatus(200);
        huge.headers.append({"X-Filler", QByteArray(80 * 1024, 'a')});
        QTest::newRow("a head larger than the bound")
            << QList<Reply>{huge} << QList<int>{1, 1, 2, 3};
    }
    void delivery() {
        QFETCH(QList<Reply>, replies);
        QFETCH(QList<int>, taken);
        Receiver webhook;
        webhook.next = replies;
        AlertBench bench;
        bench.runClock();
        QVERIFY(bench.start("notify_webhook = " + webhook.url() + '\n'));
        const QList<int> ids = bench.sendTests(3);
        QVERIFY(!ids.contains(-1));
        QList<int> expected;
        for (const int position : taken)
            expected.append(ids.at(position - 1));
        QTRY_COMPARE_WITH_TIMEOUT(webhook.ids(), expected, 10'000);
        QTRY_VERIFY(bench.outboxHolds(0));
        QTest::qWait(300);
        QCOMPARE(webhook.ids(), expected);
    }

    // A receiver that is down, a service restarted meanwhile: when it is back, every message
    // comes once, in order; a message left undelivered for 7 days is dropped.
    void receiverDownAndRestart() {
        Receiver webhook;
        webhook.server.goDown();
        AlertBench bench;
        bench.runClock();
        const QByteArray config = "notify_webhook = " + webhook.url() + '\n';
        QVERIFY(bench.start(config));
        QList<int> ids = bench.sendTests(2);
        QTest::qWait(300);
        QVERIFY(bench.outboxHolds(2));
        bench.stop();
        QVERIFY(bench.start(config));
        ids += bench.sendTests(1);
        QVERIFY(!ids.contains(-1));
        QTest::qWait(300);
        QVERIFY(webhook.server.goUp());
        QTRY_COMPARE_WITH_TIMEOUT(webhook.ids(), ids, 10'000);
        QTest::qWait(300);
        QCOMPARE(webhook.ids(), ids);

        webhook.server.goDown();
        QCOMPARE(bench.post("/alerts/test"), 200);
        QTest::qWait(200);
        bench.runClock(8 * 24h);
        QTRY_VERIFY(bench.outboxHolds(0));
        QVERIFY(webhook.server.goUp());
        QTest::qWait(300);
        QCOMPARE(webhook.ids(), ids);
    }

    // A redirect is followed only where the URL already points (its scheme, host and port).
    void redirects() {
        Receiver webhook, elsewhere;
        AlertBench bench;
        bench.runClock();
        webhook.next = {redirectTo(elsewhere.url("/stolen")), redirectTo("/moved")};
        QVERIFY(bench.start("notify_webhook = " + webhook.url() + '\n'));
        QCOMPARE(bench.post("/alerts/test"), 200);
        QCOMPARE(bench.post("/alerts/test"), 200);
        QTRY_COMPARE(webhook.server.requests().size(), 3);
        QCOMPARE(webhook.server.requests().at(2).target, "/moved");
        QTest::qWait(300);
        QCOMPARE(webhook.server.requests().size(), 3);
        QCOMPARE(elsewhere.server.requests().size(), 0);
    }

    // Watched services and containers over the fakes of systemd and Docker: a service that
    // failed, one never loaded, a container that stopped and one that restarts in a loop.
    void servicesAndContainers() {
        MachineThread fakes;
        QVERIFY2(!fakes.error(), qPrintable(fakes.error().value_or(QString())));
        fakes::FakeMachine& machine = fakes.machine();
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", machine.bus.address().toUtf8());
        AlertBench bench;
        bench.dockerSocket = machine.dockerSocket();
        const auto set = [&](const QString& unit, const QString& state) {
            fakes.run([&] { machine.systemd.units[unit].activeState = state; });
        };
        const auto setContainer = [&](const QString& name,
                                      const std::function<void(fakes::FakeContainer&)>& change) {
            fakes.run([&] {
                for (fakes::FakeContainer& c : machine.docker.containers)
                    if (c.name == name)
                        change(c);
            });
        };
        setContainer(u"n8n"_s, [](fakes::FakeContainer& c) { c.state = u"running"_s; });
        QVERIFY(bench.start("alert_services = nginx, postgresql, nosuch\nalert_services_for = 30s\n"
                            "alert_containers = netdata, n8n\n"));
        QVERIFY(bench.step({40, 30}));
        QVERIFY(bench.step({40, 1}));
        QCOMPARE(bench.events(), QStringList{"firing nosuch not running (inactive)"});

        set(u"nginx.service"_s, u"failed"_s);
        setContainer(u"n8n"_s, [](fakes::FakeContainer& c) { c.state = u"exited"_s; });
        QVERIFY(bench.step({40, 20}));
        QVERIFY(bench.step({40, 20}));
        setContainer(u"netdata"_s, [](fakes::FakeContainer& c) { c.restartCount = 4; });
        QVERIFY(bench.step({40, 40}));
        QVERIFY(bench.step({40, 1}));
        set(u"nginx.service"_s, u"active"_s);
        setContainer(u"n8n"_s, [](fakes::FakeContainer& c) { c.state = u"running"_s; });
        QVERIFY(bench.step({40, 30}));
        QVERIFY(bench.step({40, 1}));
        // Ten minutes later the restarts have aged out of the window.
        QVERIFY(bench.step({40, 600}));
        QVERIFY(bench.step({40, 30}));
        QVERIFY(bench.step({40, 1}));
        QCOMPARE(bench.events(),
                 QStringList(
                     {"firing nosuch not running (inactive)", "firing nginx not running (failed)",
                      "firing container n8n not running (exited)",
                      "firing container netdata restarting (4 times in 10 minutes)",
                      "resolved nginx running again", "resolved container n8n running again",
                      "resolved container netdata running again"}));
        bench.stop();
        qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }

    // HTTPS is checked against the system's CA store: a receiver whose certificate no CA of
    // it signed gets no request, and the message stays in the outbox.
    void untrustedReceiver() {
        const kavrel::test::Key key = kavrel::test::newKey();
        const kavrel::test::RecordingTlsServer receiver(
            key.get(), kavrel::test::selfSignedCertificate(key.get(), "127.0.0.1", -1, 30));
        QVERIFY(receiver.isListening());
        AlertBench bench;
        bench.runClock();
        QVERIFY(bench.start("notify_webhook = https://127.0.0.1:" +
                            QByteArray::number(receiver.port()) + "/hook\n"));
        QCOMPARE(bench.post("/alerts/test"), 200);
        QTRY_VERIFY(receiver.handshakes() >= 2);
        QVERIFY(bench.outboxHolds(1));
        QVERIFY(receiver.received().isEmpty());
    }

    // A damaged alerts' store is kept aside for the owner and replaced, and alerts go on.
    void damagedStore() {
        AlertBench bench;
        const QDir folder = QFileInfo(bench.database()).dir();
        QFile damaged(folder.filePath(QStringLiteral("alerts.db")));
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        damaged.write(QByteArray(8192, 'x'));
        damaged.close();
        QVERIFY(bench.start("alert_disk = 90 for 1m\n"));
        QVERIFY(bench.step({95, 60}));
        QVERIFY(bench.step({95, 1}));
        QCOMPARE(bench.events(), QStringList{"firing disk /srv 95%"});
        QCOMPARE(folder.entryList({QStringLiteral("alerts.db.damaged-*")}).size(), 1);
    }

    void routes() {
        AlertBench bench;
        QVERIFY(bench.start("alert_disk = 90 for 1m\nalert_ram = 90 for 1m\n"));
        json refused;
        QCOMPARE(bench.post("/alerts/test", &refused), 403);
        QVERIFY(refused["detail"].get<std::string>().starts_with("no notification channel"));
        QCOMPARE(bench.post("/alerts"), 405);
        const json features = bench.get("/health")["features"];
        QVERIFY(std::find(features.begin(), features.end(), "alerts") != features.end());
        QVERIFY(bench.get("/alerts") ==
                json({{"active", json::array()}, {"events", json::array()}}));
        QVERIFY(bench.step({95, 60}));
        QVERIFY(bench.step({95, 1}));
        const json alerts = bench.get("/alerts");
        QCOMPARE(alerts["active"].size(), 1u);
        QCOMPARE(alerts["active"][0]["rule"].get<std::string>(), "disk");
        QCOMPARE(alerts["active"][0]["value"].get<double>(), 95.0);
        QCOMPARE(alerts["active"][0]["since"].get<std::string>(),
                 alerts["events"][0]["time"].get<std::string>());
        const QByteArray metrics = bench.metrics();
        QVERIFY(metrics.contains("kavrel_brain_alerts_firing{rule=\"disk\"} 1\n"));
        QVERIFY(metrics.contains("kavrel_brain_alerts_firing{rule=\"ram\"} 0\n"));
        QVERIFY(metrics.contains("kavrel_brain_alert_outbox_length 0\n"));
    }
};

QTEST_GUILESS_MAIN(TestBrainAlerts)
#include "test_brain_alerts.moc"

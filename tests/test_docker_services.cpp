// Containers and services: reading their lists, describing them, and fetching,
// controlling and showing logs against a fixture Brain API on 127.0.0.1.
#include "containers/container_lists.h"
#include "dashboard/admin_dashboard_state.h"
#include "fixture_server.h"
#include "support/fixture_connection.h"
#include "support/test_env.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace kavrel;
using namespace kavrel::test;
using namespace kavrel::fixture;
using Kind = AdminDashboardState::Notification;
using nlohmann::json;
using namespace Qt::StringLiterals;

namespace {

// Builds one container with the five text members that containerRow demands. The defaults suit
// tests that care only about id and name; the fixed status "Up 2 hours" is what containerRows()
// expects back.
json container(const char* id, const char* name, const char* image = "img",
               const char* state = "running") {
    return {
        {"id", id}, {"name", name}, {"image", image}, {"state", state}, {"status", "Up 2 hours"}};
}

// Wraps a list the way the API delivers it: bodyWith("services", []) gives {"services":[]}. The
// double braces make an object with one member.
QByteArray bodyWith(const char* member, const json& elements) {
    return QByteArray::fromStdString(json{{member, elements}}.dump());
}

// One running and one exited container. Their order matters, because listReaders() compares the
// second element as a whole.
const QByteArray twoContainers = bodyWith(
    "containers",
    json::array({container("c1", "netdata"), container("c2", "redis", "redis:7", "exited")}));
// The second service has no "active" member, so tests using this body also show that a missing
// flag does not cost the service its row.
const QByteArray twoServices = bodyWith(
    "services", json::array({{{"name", "nginx"}, {"active", true}}, {{"name", "docker"}}}));

// Turns a data row's reply word into server behaviour: "hang" never answers, "close" drops the
// connection, and the rest is read as a status, so "404" answers 404. Callers that need a body set
// it on the result.
Reply replyOf(const QString& kind) {
    if (kind == u"hang")
        return Reply::hanging();
    if (kind == u"close")
        return Reply::closing();
    return Reply::withStatus(kind.toInt());
}

// Takes the reply by value, so it can be wrapped around a temporary and leaves the caller's own
// copy without a delay.
Reply delayed(Reply reply, int ms) {
    reply.delay = std::chrono::milliseconds(ms);
    return reply;
}

// A dashboard connected to a fixture server whose lists are missing (so both are
// unavailable), with the connect's own reads ended and forgotten, so that every request
// and notification a test sees is one it caused.
struct Connected {
    // The fast timings keep time-outs short for the tests. Periodic checks are switched off
    // whichever timings are passed, or a poll could add requests to the counts.
    explicit Connected(Timings timings = fastTimings())
        : state(loopbackSettings(server.baseUrl()), withoutPeriodicChecks(timings)),
          notes(&state, &AdminDashboardState::notificationRequested) {
        // Only a warning, because a QVERIFY here would return from the constructor and let the
        // test go on all the same.
        if (!connectUnrecorded(server, state))
            qWarning("the dashboard did not connect to its fixture");
        notes.clear();
    }
    // The list at `path` (either list's) as a poll would have left it.
    void showList(const QByteArray& path, const QByteArray& body) {
        // The route stays in place after the call, so a test that wants another answer for its own
        // fetch must register it again, as fetchStoresOrClearsTheList() does.
        server.on("GET", path, Reply::json(body));
        const bool containers = path.startsWith("/docker");
        // The fetch runs inside unrecorded(), so the request it makes is missing from later
        // counts. A test can then expect exactly 1 for the single fetch it starts itself.
        if (!unrecorded(server, state,
                        [&] { containers ? state._fetchContainers() : state._fetchServices(); }))
            qWarning("the list did not come");
    }
    // Unpacks the spy's untyped arguments into kind and text, in the order in which they were
    // emitted.
    QList<std::pair<Kind, QString>> notifications() const {
        QList<std::pair<Kind, QString>> all;
        for (const QList<QVariant>& n : notes)
            all.append({n.at(0).value<Kind>(), n.at(1).toString()});
        return all;
    }
    // The order of these members matters: the state's initializer asks the server for its address,
    // and the spy watches the state. They are destroyed in reverse, so the server outlives the
    // state that has requests out to it.
    FixtureServer server;
    AdminDashboardState state;
    QSignalSpy notes;
};

// Compares a notification with an expectation; "~" marks a prefix followed by a description.
bool matches(const QString& text, const QString& expected) {
    // The description after the prefix must not be empty. For "~ab" the size is 3, so the text
    // needs more than 2 characters: "ab" fails and "abc" matches.
    if (expected.startsWith(u'~'))
        return text.startsWith(expected.mid(1)) && text.size() > expected.size() - 1;
    return text == expected;
}

// The row button behind an action word.
RowAction::Value actionOf(const QString& word) {
    // A word other than "start" and "stop" gives Restart, so a misspelt word in a data row would
    // go unnoticed here.
    return word == u"start"  ? RowAction::Start
           : word == u"stop" ? RowAction::Stop
                             : RowAction::Restart;
}

} // namespace

class TestDockerServices : public QObject {
    Q_OBJECT

private slots:
    void listReaders_data();
    void listReaders();
    void logLineReader_data();
    void logLineReader();
    void containerRows_data();
    void containerRows();
    void containerUsage_data();
    void containerUsage();
    void serviceRows_data();
    void serviceRows();
    void containerDescriptions_data();
    void containerDescriptions();
    void serviceDescriptions_data();
    void serviceDescriptions();
    void busyMarkerNamesExactlyItsRow_data();
    void busyMarkerNamesExactlyItsRow();

    void fetchStoresOrClearsTheList_data();
    void fetchStoresOrClearsTheList();
    void fetchWhileDisconnectedSendsNothing();
    void overlappingFetchesLastToCompleteWins();
    void actions_data();
    void actions();
    void refreshComesHalfASecondAfterSuccess();
    void secondActionReplacesTheMarker();
    void controlsThatAreNoCommandAreRefused_data();
    void controlsThatAreNoCommandAreRefused();
    void containerLogs_data();
    void containerLogs();
    void serviceLogsOpenAtOnceWithoutARequest();
    void disconnectDropsServicesButKeepsContainers();
    void lateAnswersAfterDisposeChangeNothing();
};

// Each body goes through both readers, so a row also shows that one reader is not misled by the
// other's member. Absent (-1) and empty (0) are kept apart because the cards show them
// differently.
void TestDockerServices::listReaders_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("containers"); // -1: absent
    QTest::addColumn<int>("services");

    QTest::newRow("two containers") << twoContainers << 2 << -1;
    QTest::newRow("two services") << twoServices << -1 << 2;
    QTest::newRow("empty arrays") << QByteArray(R"({"containers":[],"services":[]})") << 0 << 0;
    // The readers ask only that each element is an object. {"x":1} and {} both count, although
    // neither could be drawn as a row.
    QTest::newRow("other members ignored")
        << QByteArray(R"({"containers":[{"x":1}],"count":1,"services":[{}]})") << 1 << 1;
    QTest::newRow("not JSON") << QByteArray("<html>502</html>") << -1 << -1;
    QTest::newRow("empty body") << QByteArray() << -1 << -1;
    QTest::newRow("top level array") << QByteArray(R"([{"containers":[]}])") << -1 << -1;
    QTest::newRow("member null") << QByteArray(R"({"containers":null,"services":null})") << -1
                                 << -1;
    QTest::newRow("member an object")
        << QByteArray(R"({"containers":{},"services":{}})") << -1 << -1;
    // One element of the wrong type makes the whole list unreadable; it is not skipped while the
    // others are kept.
    QTest::newRow("an element not an object")
        << QByteArray(R"({"containers":[{},"c2"],"services":[{},null]})") << -1 << -1;
    // Copying an element recurses once per level: 100000 levels would overflow the stack.
    const auto nested = [](int depth) {
        return R"({"containers":[{"x":)" + QByteArray(depth, '[') + QByteArray(depth, ']') + "}]}";
    };
    // 60 brackets plus the 3 levels around them make 63, which is within the limit of 64.
    QTest::newRow("nested 60 levels") << nested(60) << 1 << -1;
    QTest::newRow("nested 100000 levels") << nested(100000) << -1 << -1;
    // 3 levels around these: 62 + 3 is one past the limit, 61 + 3 is at it.
    QTest::newRow("nested 65 levels in all") << nested(62) << -1 << -1;
    QTest::newRow("nested 64 levels in all") << nested(61) << 1 << -1;
    // Brackets and escaped quotes inside a text are not nesting.
    QTest::newRow("brackets inside a text")
        << R"({"containers":[{"x":")" + QByteArray(100, '[') + R"(\\\"{{"}]})" << 1 << -1;
    // The quote is never closed, so the body is not JSON. Looking for nesting has to stop at the
    // end of the bytes even while still inside a text.
    QTest::newRow("a text that never ends")
        << R"({"containers":[{"x":"[[[)" + QByteArray(100, '[') << -1 << -1;
}

// Maps the optional results to plain numbers, so that absent and empty can be told apart in one
// comparison.
void TestDockerServices::listReaders() {
    QFETCH(QByteArray, body);
    QFETCH(int, containers);
    QFETCH(int, services);

    const auto c = readContainers(body);
    const auto s = readServices(body);
    QCOMPARE(c ? int(c->size()) : -1, containers);
    QCOMPARE(s ? int(s->size()) : -1, services);
    if (c && containers == 2) // kept as delivered, member for member
        QVERIFY(c->at(1) == container("c2", "redis", "redis:7", "exited"));
}

// The reader accepts an array of texts and nothing else. An empty array is a readable answer with
// no lines, which is different from an unreadable one.
void TestDockerServices::logLineReader_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<QStringList>("lines");

    // A letter outside ASCII and a line of one space must come through unchanged, so the lines are
    // neither trimmed nor dropped.
    QTest::newRow("lines") << QByteArray(R"({"logs":["a","b ł"," "]})") << true
                           << QStringList{"a", "b ł", " "};
    QTest::newRow("empty") << QByteArray(R"({"logs":[]})") << true << QStringList{};
    // A single number spoils the whole answer; it is not converted to text, and the lines before
    // it are not returned.
    QTest::newRow("a number among them")
        << QByteArray(R"({"logs":["a",1]})") << false << QStringList{};
    QTest::newRow("logs a text") << QByteArray(R"({"logs":"a\nb"})") << false << QStringList{};
    QTest::newRow("no logs member") << QByteArray(R"({"lines":[]})") << false << QStringList{};
    QTest::newRow("not JSON") << QByteArray("Internal error") << false << QStringList{};
}

void TestDockerServices::logLineReader() {
    QFETCH(QByteArray, body);
    QFETCH(bool, readable);
    QFETCH(QStringList, lines);

    const auto read = readLogLines(body);
    // Whether the answer could be read is compared first. The lines are looked at only when there
    // are some to look at, so the empty lists in the unreadable rows are just fillers.
    QCOMPARE(read.has_value(), readable);
    if (read)
        QCOMPARE(*read, lines);
}

// All five members must be texts and the id must not be empty, or the element gets no row. For
// elements without a row the last column has no meaning.
void TestDockerServices::containerRows_data() {
    QTest::addColumn<QByteArray>("element");
    QTest::addColumn<bool>("drawn");
    QTest::addColumn<bool>("running");

    // The name "web" is no known container name, so the description expected in containerRows()
    // has to come from the image "nginx".
    const auto row = [](const char* state) {
        return QByteArray::fromStdString(container("c1", "web", "nginx", state).dump());
    };
    QTest::newRow("running") << row("running") << true << true;
    // Letter case does not matter for the state, but the rest must match exactly: "running " with
    // a space and "restarting" both count as not running.
    QTest::newRow("RUNNING") << row("RUNNING") << true << true;
    QTest::newRow("Running") << row("Running") << true << true;
    QTest::newRow("exited") << row("exited") << true << false;
    QTest::newRow("running with a space") << row("running ") << true << false;
    QTest::newRow("restarting") << row("restarting") << true << false;
    QTest::newRow("status missing")
        << QByteArray(R"({"id":"c1","name":"a","image":"i","state":"running"})") << false << false;
    // A number is not turned into the text "7"; the element is refused instead.
    QTest::newRow("id a number")
        << QByteArray(R"({"id":7,"name":"a","image":"i","state":"running","status":"Up"})") << false
        << false;
    // An empty id would address "/docker//start" and mark every row busy.
    QTest::newRow("id empty")
        << QByteArray(R"({"id":"","name":"a","image":"i","state":"running","status":"Up"})")
        << false << false;
    QTest::newRow("state null")
        << QByteArray(R"({"id":"c1","name":"a","image":"i","state":null,"status":"Up"})") << false
        << false;
}

void TestDockerServices::containerRows() {
    QFETCH(QByteArray, element);
    QFETCH(bool, drawn);
    QFETCH(bool, running);

    // The element is parsed here and handed over as JSON, so these rows test the row builder apart
    // from the list reader.
    const auto row = containerRow(json::parse(element.toStdString()));
    QCOMPARE(row.has_value(), drawn);
    if (row) {
        QCOMPARE(row->running, running);
        QCOMPARE(row->id, QStringLiteral("c1"));
        QCOMPARE(row->status, QStringLiteral("Up 2 hours"));
        QCOMPARE(row->description, QStringLiteral("Serwer web i reverse proxy"));
    }
}

// What a container uses, when the Brain says: never a made-up 0, and never at the cost of the
// row itself.
void TestDockerServices::containerUsage_data() {
    QTest::addColumn<QByteArray>("members");
    QTest::addColumn<QString>("usage");
    QTest::newRow("absent") << QByteArray("{}") << QString();
    QTest::newRow("both") << QByteArray(R"({"cpu_percent":3.456,"memory_bytes":188743680})")
                          << QStringLiteral("CPU 3.5% · Memory 180.0 MB");
    QTest::newRow("an idle container's 0 is a figure")
        << QByteArray(R"({"cpu_percent":0})") << QStringLiteral("CPU 0.0%");
    QTest::newRow("wrong kinds") << QByteArray(R"({"cpu_percent":"3%","memory_bytes":true})")
                                 << QString();
    QTest::newRow("negative") << QByteArray(R"({"cpu_percent":-1,"memory_bytes":1024})")
                              << QStringLiteral("Memory 1.0 KB");
    QTest::newRow("too large for bytes") << QByteArray(R"({"memory_bytes":1e30})") << QString();
}

void TestDockerServices::containerUsage() {
    QFETCH(QByteArray, members);
    QFETCH(QString, usage);
    json element = container("c1", "web", "nginx", "running");
    element.update(json::parse(members.toStdString()));
    const auto row = containerRow(element);
    QVERIFY(row);
    QCOMPARE(row->usage, usage);
    QCOMPARE(row->status, QStringLiteral("Up 2 hours"));
}

// The status is put together from two flags: "active" chooses Running or Stopped, and "enabled"
// adds " (enabled)". Inactive but enabled therefore reads "Stopped (enabled)".
void TestDockerServices::serviceRows_data() {
    QTest::addColumn<QByteArray>("element");
    QTest::addColumn<bool>("drawn");
    QTest::addColumn<bool>("active");
    QTest::addColumn<QString>("status");

    QTest::newRow("active, enabled") << QByteArray(R"({"name":"s","active":true,"enabled":true})")
                                     << true << true << "Running (enabled)";
    QTest::newRow("active only") << QByteArray(R"({"name":"s","active":true,"enabled":false})")
                                 << true << true << "Running";
    QTest::newRow("inactive, enabled")
        << QByteArray(R"({"name":"s","active":false,"enabled":true})") << true << false
        << "Stopped (enabled)";
    // A missing flag and a null flag both count as false, so a service known only by its name is
    // still drawn.
    QTest::newRow("both absent") << QByteArray(R"({"name":"s"})") << true << false << "Stopped";
    QTest::newRow("both null") << QByteArray(R"({"name":"s","active":null,"enabled":null})") << true
                               << false << "Stopped";
    // A flag of another type is not interpreted. The text "yes" and the number 1 cost the service
    // its row instead of being taken as true.
    QTest::newRow("active a text")
        << QByteArray(R"({"name":"s","active":"yes"})") << false << false << "";
    QTest::newRow("enabled a number")
        << QByteArray(R"({"name":"s","enabled":1})") << false << false << "";
    QTest::newRow("no name") << QByteArray(R"({"active":true})") << false << false << "";
    QTest::newRow("empty name") << QByteArray(R"({"name":""})") << false << false << "";
}

void TestDockerServices::serviceRows() {
    QFETCH(QByteArray, element);
    QFETCH(bool, drawn);
    QFETCH(bool, active);
    QFETCH(QString, status);

    // The name "s" used in the drawn rows is not a known service, so each of them gets the general
    // description.
    const auto row = serviceRow(json::parse(element.toStdString()));
    QCOMPARE(row.has_value(), drawn);
    if (row) {
        QCOMPARE(row->active, active);
        QCOMPARE(row->status, status);
        QCOMPARE(row->description, QStringLiteral("Serwis systemowy"));
    }
}

// The lookup has three steps: the exact name, then a known word anywhere in the image, then the
// general text. The rows below fix which step wins when several could apply.
void TestDockerServices::containerDescriptions_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("image");
    QTest::addColumn<QString>("description");

    // The image would give the Redis description, so this result shows that the name is looked up
    // first.
    QTest::newRow("netdata by name whatever the image")
        << "netdata"
        << "redis:7"
        << "Zaawansowany monitoring - wykresy CPU/RAM/Network w czasie rzeczywistym";
    // With a known name the image is not needed, so it may be empty.
    QTest::newRow("n8n by name") << "n8n"
                                 << ""
                                 << "Automatyzacja workflow - łączenie aplikacji i usług";
    QTest::newRow("cranky_tolvane by name") << "cranky_tolvane"
                                            << "hello-world"
                                            << "Testowy kontener (hello-world) - można usunąć";
    // "Netdata" differs from the known name only in its first letter. With an image that says
    // nothing either, the general text is left.
    QTest::newRow("name match is exact") << "Netdata"
                                         << "busybox"
                                         << "Kontener Docker";
    // The word is found inside "netdata/netdata:latest", so registry path and tag do not disturb
    // the match. The text differs from the one given for the name "netdata".
    QTest::newRow("netdata image") << "monitor"
                                   << "netdata/netdata:latest"
                                   << "Monitoring systemu w czasie rzeczywistym";
    QTest::newRow("postgres:16") << "db"
                                 << "postgres:16"
                                 << "Baza danych PostgreSQL";
    // The image holds both words, and n8n decides. The next row swaps them: "postgres-n8n" has
    // postgres first, yet the result is the same. Reordering the table would therefore change what
    // such images are called.
    QTest::newRow("n8n before postgres") << "flows"
                                         << "example/n8n-postgres:1"
                                         << "Platforma automatyzacji workflow";
    QTest::newRow("postgres before n8n in the table order, not the text's")
        << "flows"
        << "postgres-n8n"
        << "Platforma automatyzacji workflow";
    QTest::newRow("redis") << "cache"
                           << "redis:7-alpine"
                           << "Cache i kolejka zadań";
    // Letter case counts for images as it does for names, so "Redis:7" does not contain "redis".
    QTest::newRow("Redis in capitals") << "cache"
                                       << "Redis:7"
                                       << "Kontener Docker";
    QTest::newRow("nginx") << "proxy"
                           << "nginx:1.25"
                           << "Serwer web i reverse proxy";
    QTest::newRow("hello-world") << "x"
                                 << "hello-world:latest"
                                 << "Testowy kontener Docker";
    QTest::newRow("nothing known") << "x"
                                   << "busybox"
                                   << "Kontener Docker";
}

void TestDockerServices::containerDescriptions() {
    QFETCH(QString, name);
    QFETCH(QString, image);
    QFETCH(QString, description);
    QCOMPARE(containerDescription(name, image), description);
}

// Services are matched by their exact name only, with no second step through an image.
void TestDockerServices::serviceDescriptions_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");

    const QString api = "Główny serwer API - dostarcza metryki, kontroluje serwisy i Docker";
    QTest::newRow("kavrel-brain-api") << "kavrel-brain-api" << api;
    // Two names lead to the same text, so a change to the description has to reach both.
    QTest::newRow("brain-api shares it") << "brain-api" << api;
    QTest::newRow("postgresql") << "postgresql"
                                << "Baza danych - przechowuje historię metryk i konfigurację";
    QTest::newRow("nginx") << "nginx"
                           << "Serwer web - proxy dla API i obsługa HTTPS";
    QTest::newRow("docker") << "docker"
                            << "Silnik kontenerów - uruchamia netdata, n8n i inne kontenery";
    QTest::newRow("netdata") << "netdata"
                             << "Zaawansowany monitoring systemowy w czasie rzeczywistym";
    QTest::newRow("other letter case") << "Nginx"
                                       << "Serwis systemowy";
    // An image containing "nginx" would match in containerDescription(), but a service name has to
    // be equal as a whole.
    QTest::newRow("no substring match") << "nginx.service"
                                        << "Serwis systemowy";
    QTest::newRow("unknown") << "ssh"
                             << "Serwis systemowy";
}

void TestDockerServices::serviceDescriptions() {
    QFETCH(QString, name);
    QFETCH(QString, description);
    QCOMPARE(serviceDescription(name), description);
}

// A marker is the row's key, a dash and the action. Keys may hold dashes themselves, so it cannot
// be split at the first one: "web-api-restart" would then mark the row "web". The rows go through
// keys that are nearly right from either side.
void TestDockerServices::busyMarkerNamesExactlyItsRow_data() {
    QTest::addColumn<QString>("marker"); // "" for absent
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("busy");

    QTest::newRow("the acting row") << "nginx-stop"
                                    << "nginx" << true;
    QTest::newRow("a key with a dash") << "web-api-restart"
                                       << "web-api" << true;
    QTest::newRow("a row whose key begins another's") << "web-api-restart"
                                                      << "web" << false;
    QTest::newRow("a leading part of its key") << "nginx-stop"
                                               << "ngin" << false;
    // "nginx-st" is a true beginning of "nginx-stop", so a plain prefix test would wrongly mark
    // this row as busy.
    QTest::newRow("a key reaching into the action") << "nginx-stop"
                                                    << "nginx-st" << false;
    QTest::newRow("a longer key") << "nginx-stop"
                                  << "nginx2" << false;
    QTest::newRow("letter case counts") << "nginx-stop"
                                        << "Nginx" << false;
    QTest::newRow("no action") << ""
                               << "nginx" << false;
}

void TestDockerServices::busyMarkerNamesExactlyItsRow() {
    QFETCH(QString, marker);
    QFETCH(QString, key);
    QFETCH(bool, busy);
    // Data rows cannot easily hold an absent value, so the empty text stands for it and is
    // converted here.
    const std::optional<QString> present = marker.isEmpty() ? std::nullopt : std::optional(marker);
    QCOMPARE(isBusy(present, key), busy);
    // Ties the writing side to the reading side: the marker format checked above is the one that
    // actionMarker() produces.
    QCOMPARE(actionMarker(u"nginx"_s, u"stop"_s), QStringLiteral("nginx-stop"));
}

// Only status 200 with a readable list of the right member gives rows or the empty view. Each
// other outcome makes the list unavailable, whatever the reason.
void TestDockerServices::fetchStoresOrClearsTheList_data() {
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QString>("reply"); // status with the body below, or "hang" / "close"
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<ListBody::Value>("shown"); // the card body afterwards

    const QByteArray c = "/docker/containers", s = "/services/list";
    QTest::newRow("containers") << c << "200" << twoContainers << ListBody::Rows;
    QTest::newRow("containers empty")
        << c << "200" << QByteArray(R"({"containers":[]})") << ListBody::Empty;
    // The body is a perfectly good list, so this shows that the status is judged before the body
    // is used.
    QTest::newRow("containers 500") << c << "500" << twoContainers << ListBody::Unavailable;
    // 204 also reports success in HTTP, but it brings no list, so the card must not show it as
    // empty.
    QTest::newRow("containers 204") << c << "204" << QByteArray() << ListBody::Unavailable;
    QTest::newRow("containers HTML")
        << c << "200" << QByteArray("<html></html>") << ListBody::Unavailable;
    QTest::newRow("containers time-out") << c << "hang" << QByteArray() << ListBody::Unavailable;
    QTest::newRow("services") << s << "200" << twoServices << ListBody::Rows;
    QTest::newRow("services empty")
        << s << "200" << QByteArray(R"({"services":[]})") << ListBody::Empty;
    QTest::newRow("services 503") << s << "503" << twoServices << ListBody::Unavailable;
    QTest::newRow("services dropped") << s << "close" << QByteArray() << ListBody::Unavailable;
    // Valid JSON, but with "containers" where the services reader looks for "services". That is
    // unavailable, not an empty list.
    QTest::newRow("services of the wrong member")
        << s << "200" << twoContainers << ListBody::Unavailable;
}

void TestDockerServices::fetchStoresOrClearsTheList() {
    QFETCH(QByteArray, path);
    QFETCH(QString, reply);
    QFETCH(QByteArray, body);
    QFETCH(ListBody::Value, shown);

    // Both lists run through the same steps; the path decides which of the state's functions are
    // called.
    Connected d;
    const bool containers = path.startsWith("/docker");
    // A list from before: a failed fetch must not leave it standing.
    d.showList(path, bodyWith(containers ? "containers" : "services",
                              json::array({container("old", "old")})));
    // The answer is built in two steps because replyOf() knows only the status or the failure,
    // while the body comes from the data row.
    Reply answer = replyOf(reply);
    answer.body = body;
    d.server.on("GET", path, delayed(answer, 50));
    const auto shownNow = [&] {
        return containers ? d.state.containersBody() : d.state.servicesBody();
    };
    const auto loading = [&] {
        return containers ? d.state.isLoadingContainers() : d.state.isLoadingServices();
    };

    containers ? d.state._fetchContainers() : d.state._fetchServices();
    // The flag must be set by the call itself, before the event loop runs, so the card can show at
    // once that it is loading.
    QVERIFY(loading());
    QCOMPARE(shownNow(), ListBody::Rows); // the old rows stay while the fetch runs
    // The limit has to be longer than the read's own time-out, because in the "hang" row only that
    // ends the loading.
    QVERIFY(QTest::qWaitFor([&] { return !loading(); }, 2000));
    QCOMPARE(shownNow(), shown);
    QCOMPARE(d.notes.size(), 0);
    // Also a read that the server closes unanswered reaches it once: nothing re-sends it
    // (a request sent again is out from then until it has reached the server and ended).
    QTRY_VERIFY(!requestsInFlight(d.state));
    // The earlier list was fetched unrecorded, so this single request is the one made above.
    QCOMPARE(d.server.count("GET", path), 1);
    // Both elements must also become rows. For the services this includes "docker", which came
    // without an "active" member.
    if (shown == ListBody::Rows)
        QCOMPARE(containers ? d.state.containerRows().size() : d.state.serviceRows().size(), 2);
}

// Containers are fetched beforehand so that the list kept over the disconnect can be told apart
// from one that was never there.
void TestDockerServices::fetchWhileDisconnectedSendsNothing() {
    Connected d;
    d.showList("/docker/containers", bodyWith("containers", json::array({container("c1", "a")})));
    d.state.disconnect();
    QVERIFY(deliverQueued()); // the disconnect's repaint has come
    // The spy is created after the disconnect's own repaint has been delivered; made any earlier,
    // it would count that one.
    QSignalSpy repaints(&d.state, &AdminDashboardState::repainted);

    d.state._fetchContainers();
    d.state._fetchServices();
    QVERIFY(deliverQueued());            // a repaint would have come by now
    QVERIFY(!requestsInFlight(d.state)); // a request is out from the moment of the call
    QVERIFY(d.server.requests().isEmpty());
    // The old containers are left as they were, while the services went with the disconnect. A
    // refused fetch touches neither.
    QCOMPARE(d.state.containers()->size(), 1);
    QVERIFY(!d.state.services());
    QVERIFY(!d.state.isLoadingContainers() && !d.state.isLoadingServices());
    QCOMPARE(repaints.size(), 0);
}

void TestDockerServices::overlappingFetchesLastToCompleteWins() {
    // The late answer must still come within the read's deadline.
    Timings timings = fastTimings();
    timings.read = 5000ms;
    Connected d(timings);
    int calls = 0;
    // The first fetch answers late with the old list; the second at once with a new one. Late
    // by far more than the second needs on a loaded machine, or the second would finish last.
    d.server.on("GET", "/docker/containers", [&](const Request&) {
        // The counter tells the two fetches apart by arrival: the first request gets the
        // one-element list after 1500 ms, the second gets two containers without delay.
        return ++calls == 1 ? delayed(Reply::json(bodyWith(
                                          "containers", json::array({container("late", "late")}))),
                                      1500)
                            : Reply::json(twoContainers);
    });

    // A fetch already under way does not hold back another: both calls must send their request, or
    // the counter above would never reach 2.
    d.state._fetchContainers();
    d.state._fetchContainers();
    // The fixture starts with no container list, so the first value to appear is the answer that
    // completed first, here the one with two elements.
    QVERIFY(QTest::qWaitFor([&] { return d.state.containers().has_value(); }, 2000));
    QCOMPARE(d.state.containers()->size(), 2);
    QVERIFY(!d.state.isLoadingContainers()); // the first to complete clears the flag
    // The list shrinks from 2 to 1 when the older request finally completes. Results are stored in
    // the order in which they arrive, not in the order in which they were asked for.
    QVERIFY(QTest::qWaitFor([&] { return d.state.containers()->size() == 1; }, 5000));
    QVERIFY(d.state.containers()->first().at("id") == "late");
}

// The rows fix the path that is called and the wording shown for it. Container messages leave out
// the id, while service messages name the service.
void TestDockerServices::actions_data() {
    QTest::addColumn<QString>("kind"); // container or service
    QTest::addColumn<QString>("key");  // id or name
    QTest::addColumn<QString>("action");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("expected"); // "~": prefix followed by the error's description

    QTest::newRow("container start") << "container"
                                     << "c1"
                                     << "start" << QByteArray("/docker/c1/start") << "200"
                                     << "Container started successfully";
    QTest::newRow("container stop") << "container"
                                    << "c1"
                                    << "stop" << QByteArray("/docker/c1/stop") << "200"
                                    << "Container stoped successfully";
    QTest::newRow("container start 404") << "container"
                                         << "c1"
                                         << "start" << QByteArray("/docker/c1/start") << "404"
                                         << "Failed to start container: 404";
    // Only 200 counts as success for a command. 201 is reported as a failure, with the number as
    // its reason.
    QTest::newRow("container stop 201") << "container"
                                        << "c1"
                                        << "stop" << QByteArray("/docker/c1/stop") << "201"
                                        << "Failed to stop container: 201";
    // Here the reason is the error's own description instead of a status number, so only its
    // beginning is fixed.
    QTest::newRow("container stop time-out") << "container"
                                             << "c1"
                                             << "stop" << QByteArray("/docker/c1/stop") << "hang"
                                             << "~Failed to stop container: Timed out";
    QTest::newRow("service restart") << "service"
                                     << "nginx"
                                     << "restart" << QByteArray("/services/nginx/restart") << "200"
                                     << "Service nginx restarted successfully";
    QTest::newRow("service stop") << "service"
                                  << "nginx"
                                  << "stop" << QByteArray("/services/nginx/stop") << "200"
                                  << "Service nginx stoped successfully";
    QTest::newRow("service restart 500")
        << "service"
        << "nginx"
        << "restart" << QByteArray("/services/nginx/restart") << "500"
        << "Failed to restart nginx: 500";
    QTest::newRow("service start dropped")
        << "service"
        << "nginx"
        << "start" << QByteArray("/services/nginx/start") << "close"
        << "~Failed to start nginx: ";
    // The name has to stay one path segment: the space becomes %20 and the slash %2F. Left as it
    // is, the slash would address another path. The message still shows the name as it was given.
    QTest::newRow("service name with slash and space")
        << "service"
        << "my unit/a"
        << "restart" << QByteArray("/services/my%20unit%2Fa/restart") << "200"
        << "Service my unit/a restarted successfully";
    QTest::newRow("container id with slash") << "container"
                                             << "a/b"
                                             << "stop" << QByteArray("/docker/a%2Fb/stop") << "200"
                                             << "Container stoped successfully";
    // A name made only of dots cannot be one path segment; nothing is sent.
    QTest::newRow("service named ..") << "service"
                                      << ".."
                                      << "stop" << QByteArray() << "200"
                                      << "~Failed to stop ..: Invalid path segment";
}

void TestDockerServices::actions() {
    QFETCH(QString, kind);
    QFETCH(QString, key);
    QFETCH(QString, action);
    QFETCH(QByteArray, target);
    QFETCH(QString, reply);
    QFETCH(QString, expected);

    Connected d;
    const bool isContainer = kind == u"container";
    const QByteArray listPath = isContainer ? "/docker/containers" : "/services/list";
    d.server.on("POST", target, delayed(replyOf(reply), 50));
    d.server.on("GET", listPath, Reply::json(isContainer ? twoContainers : twoServices));
    // Bound as a reference, so the later checks see the state's current marker. This relies on the
    // accessors returning a reference; with a copy, the wait for the marker to clear would never
    // end.
    const std::optional<QString>& marker =
        isContainer ? d.state.containerActionInProgress() : d.state.serviceActionInProgress();

    isContainer ? d.state.controlContainer(key, actionOf(action))
                : d.state.controlService(key, actionOf(action));
    // The marker is set within the call, so the row shows itself busy at once. For id c1 and start
    // it reads "c1-start".
    if (!target.isEmpty()) // (a refused name fails before any wait)
        QCOMPARE(marker, std::optional(key + u'-' + action));
    QVERIFY(QTest::qWaitFor([&] { return !d.notes.isEmpty(); }, 3000));
    QVERIFY2(matches(d.notifications().first().second, expected),
             qPrintable(d.notifications().first().second));
    // Success is derived from the expected text itself: it has neither the prefix sign nor
    // "Failed" at its start.
    const bool ok = !expected.startsWith(u'~') && !expected.startsWith(u"Failed");
    QCOMPARE(d.notifications().first().first, ok ? Kind::Success : Kind::Error);
    // After a failure the marker goes with the answer. After a success it stays through the
    // refresh delay, so this wait has to outlast that delay.
    QVERIFY(QTest::qWaitFor([&] { return !marker; }, 2000));

    // A refresh of the list after a success only; nothing else changes. The marker goes once
    // the refresh is sent, so anything sent has arrived once no request is out.
    QTRY_VERIFY(!requestsInFlight(d.state));
    // A failed command leaves the list alone, so the refresh appears exactly once after a success
    // and not at all otherwise.
    QCOMPARE(d.server.count("GET", listPath), ok ? 1 : 0);
    QCOMPARE(d.notes.size(), 1);
    // The refused name has no path to compare. It must have produced its error without a single
    // request.
    if (target.isEmpty()) {
        QVERIFY(d.server.requests().isEmpty());
        return;
    }
    // The connect's own requests were forgotten, so the command is the first one recorded and a
    // refresh could only come after it.
    const Request& sent = d.server.requests().first();
    QCOMPARE(sent.method, QByteArray("POST"));
    QCOMPARE(sent.target, target);
    // The key and the action are both in the path, so the request carries no body.
    QCOMPARE(sent.body, QByteArray());
}

// The delay is set to 500 ms here because the other tests run with the fast timings, where the
// wait could hardly be measured.
void TestDockerServices::refreshComesHalfASecondAfterSuccess() {
    Timings timings = fastTimings();
    timings.listRefreshDelay = std::chrono::milliseconds(500);
    Connected d(timings);
    d.server.on("POST", "/docker/c1/stop", Reply::withStatus(200));
    d.server.on("GET", "/docker/containers", Reply::json(twoContainers));
    // Times from the success notification, which starts the wait.
    QElapsedTimer clock;
    connect(&d.state, &AdminDashboardState::notificationRequested, this, [&] { clock.start(); });
    // Starts below every accepted value, so the last check fails if no list request was seen.
    qint64 asked = -1;
    // The command passes through the observer as well, so only the GET is timed. The clock has
    // been running since the notification by then.
    d.server.observe([&](const Request& request, const Reply&) {
        if (request.method == "GET")
            asked = clock.elapsed();
    });

    d.state.controlContainer(u"c1"_s, RowAction::Stop);
    QVERIFY(QTest::qWaitFor([&] { return !d.notes.isEmpty(); }, 2000));
    // The spinner stays through the wait, and the list is not asked for before its end.
    QVERIFY(QTest::qWaitFor([&] { return !d.state.containerActionInProgress(); }, 2000));
    // 350 lies 150 ms below the delay, which leaves room for timer inaccuracy, yet is far more
    // than a refresh sent without waiting would show.
    QVERIFY2(clock.elapsed() >= 350, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(
        QTest::qWaitFor([&] { return d.server.count("GET", "/docker/containers") == 1; }, 1000));
    QVERIFY2(asked >= 350, qPrintable(QString::number(asked)));
}

// All services share one marker, so a second command overwrites the first one's while both
// requests go on independently.
void TestDockerServices::secondActionReplacesTheMarker() {
    Connected d;
    // Both commands fail on purpose: a failure clears the marker without the refresh delay, which
    // keeps the moments to be checked apart. The answers come after 400 ms and 50 ms, so the later
    // command finishes first.
    d.server.on("POST", "/services/slow/stop", delayed(Reply::withStatus(500), 400));
    d.server.on("POST", "/services/fast/start", delayed(Reply::withStatus(500), 50));

    d.state.controlService(u"slow"_s, RowAction::Stop);
    d.state.controlService(u"fast"_s, RowAction::Start);
    QCOMPARE(d.state.serviceActionInProgress(), std::optional(u"fast-start"_s));
    // The first to finish clears the one marker: "slow" shows its buttons again while
    // its own request is still out.
    QVERIFY(QTest::qWaitFor([&] { return d.notes.size() == 1; }, 2000));
    QVERIFY(!d.state.serviceActionInProgress());
    // The first command still reports its own outcome, under its own name, although its marker was
    // overwritten long before.
    QVERIFY(QTest::qWaitFor([&] { return d.notes.size() == 2; }, 2000));
    QCOMPARE(d.notifications().at(1).second, QStringLiteral("Failed to stop slow: 500"));
}

void TestDockerServices::controlsThatAreNoCommandAreRefused_data() {
    QTest::addColumn<bool>("container");
    // A plain number, so that values outside the enumeration can be passed in the way a view could
    // pass them.
    QTest::addColumn<int>("action"); // what a view passed

    QTest::newRow("container logs") << true << int(RowAction::Logs);
    QTest::newRow("service logs") << false << int(RowAction::Logs);
    QTest::newRow("container, past the last action") << true << int(RowAction::Logs) + 1;
    QTest::newRow("service, negative") << false << -1;
}

// Logs is a read with a dialog of its own, and a number that is no action names no
// command: neither reaches the Brain API as one.
void TestDockerServices::controlsThatAreNoCommandAreRefused() {
    QFETCH(bool, container);
    QFETCH(int, action);

    Connected d;
    // Any request would be answered with success, so a command that slipped through would have its
    // full effect and be noticed below.
    d.server.onUnmatched([](const Request&) { return Reply::withStatus(200); });
    QSignalSpy repaints(&d.state, &AdminDashboardState::repainted);
    // Besides keeping the warning out of the output, this makes the test fail if the warning never
    // comes.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(u"^Refused a (container|service) control"_s));

    // The cast does not check the range; -1 and the number past Logs reach the state unchanged,
    // and the refusal has to happen there.
    const auto value = RowAction::Value(action);
    container ? d.state.controlContainer(u"c1"_s, value)
              : d.state.controlService(u"nginx"_s, value);
    QVERIFY(!d.state.containerActionInProgress() && !d.state.serviceActionInProgress());
    QVERIFY(deliverQueued());
    QVERIFY(!requestsInFlight(d.state)); // a request is out from the moment of the call
    QVERIFY(d.server.requests().isEmpty());
    QCOMPARE(d.notes.size(), 0);
    // Refusing changes nothing that a view could show, so not even a repaint may be asked for.
    QCOMPARE(repaints.size(), 0);
}

// A leading "!" says that an error is expected in place of a dialog. It can be followed by "~", in
// which case only the beginning of the error is compared.
void TestDockerServices::containerLogs_data() {
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expected"); // the dialog's text, or "!" and the error

    // Lines are joined with a line break between them, so an empty last line leaves a break at the
    // end: "one", "two ł" and "" give "one\ntwo ł\n".
    QTest::newRow("lines joined") << "200" << QByteArray(R"({"logs":["one","two ł",""]})")
                                  << "one\ntwo ł\n";
    // A container that has logged nothing is no error: the dialog opens with an empty text.
    QTest::newRow("no lines") << "200" << QByteArray(R"({"logs":[]})") << "";
    QTest::newRow("404") << "404" << QByteArray() << "!Failed to fetch logs: 404";
    QTest::newRow("logs not texts")
        << "200" << QByteArray(R"({"logs":[1,2]})")
        << "!Failed to fetch logs: the response holds no list of log lines";
    QTest::newRow("not JSON") << "200" << QByteArray("oops")
                              << "!Failed to fetch logs: the response holds no list of log lines";
    QTest::newRow("time-out") << "hang" << QByteArray() << "!~Failed to fetch logs: Timed out";
}

void TestDockerServices::containerLogs() {
    QFETCH(QString, reply);
    QFETCH(QByteArray, body);
    QFETCH(QString, expected);

    Connected d;
    Reply answer = replyOf(reply);
    answer.body = body;
    // The id "c 1" holds a space, so the path expected here has it encoded as %20.
    d.server.on("GET", "/docker/c%201/logs", answer);
    QSignalSpy dialogs(&d.state, &AdminDashboardState::containerLogsRequested);

    // The id addresses the request, while the name only travels on to the dialog, as checked
    // below.
    d.state.showContainerLogs(u"c 1"_s, u"web"_s);
    // Waits for either outcome, so a wrong one fails in the checks below and not by running out of
    // time.
    QVERIFY(QTest::qWaitFor([&] { return !dialogs.isEmpty() || !d.notes.isEmpty(); }, 3000));
    QVERIFY(deliverQueued()); // anything else the answer set off has come by now
    if (expected.startsWith(u'!')) {
        QCOMPARE(dialogs.size(), 0);
        QCOMPARE(d.notes.size(), 1);
        QCOMPARE(d.notifications().first().first, Kind::Error);
        // Cutting off the "!" leaves the form that matches() understands, including its "~".
        QVERIFY2(matches(d.notifications().first().second, expected.mid(1)),
                 qPrintable(d.notifications().first().second));
    } else {
        QCOMPARE(d.notes.size(), 0);
        QCOMPARE(dialogs.size(), 1);
        QCOMPARE(dialogs.first().at(0).toString(), QStringLiteral("web"));
        // The session travels through the signal as a pointer. It is not live, because the text
        // was fetched once and nothing is added to it.
        const auto* session = dialogs.first().at(1).value<LogSession*>();
        QCOMPARE(session->lines()->shownText(), expected);
        QVERIFY(!session->live());
    }
}

void TestDockerServices::serviceLogsOpenAtOnceWithoutARequest() {
    Connected d;
    d.server.goDown(); // the Brain PC is unreachable; the dialog does not care
    QSignalSpy dialogs(&d.state, &AdminDashboardState::serviceLogsRequested);

    d.state.showServiceLogs(u"nginx"_s);
    QCOMPARE(dialogs.size(), 1); // at once, not after a wait
    QCOMPARE(dialogs.first().at(0).toString(), QStringLiteral("nginx"));
    // The text is fixed apart from the service name, which is put into the journalctl command.
    const QStringList expected{"[INFO] Connected to service logs",
                               "[INFO] Showing last 100 lines...",
                               "",
                               "Use \"journalctl -u nginx -f\" for full logs",
                               "",
                               "Note: Real-time WebSocket streaming requires",
                               "additional implementation in Brain API"};
    auto* session = dialogs.first().at(1).value<LogSession*>();
    QVERIFY(!session->live());
    QCOMPARE(session->lines()->shownText(), expected.join(u'\n'));
    QVERIFY(!requestsInFlight(d.state)); // a request is out from the moment of the call
    QVERIFY(d.server.requests().isEmpty());
    QCOMPARE(d.notes.size(), 0);
}

// Builds its own server, because the Connected fixture starts with both lists missing and this
// test needs the connect to deliver them.
void TestDockerServices::disconnectDropsServicesButKeepsContainers() {
    FixtureServer server;
    server.on("GET", "/health", Reply::withStatus(200));
    server.on("GET", "/services/list", delayed(Reply::json(twoServices), 200));
    server.on("GET", "/docker/containers", delayed(Reply::json(twoContainers), 200));
    Timings timings = fastTimings();
    timings.metricsPeriod = std::chrono::seconds(60); // only the connect's own fetches
    AdminDashboardState state(loopbackSettings(server.baseUrl()), timings);

    state.connectToBrainPC();
    QVERIFY(QTest::qWaitFor([&] { return state.services() && state.containers(); }, 3000));
    // Reads still out at the disconnect answer afterwards: they change neither list.
    server.on("GET", "/services/list", delayed(Reply::json(R"({"services":[]})"), 100));
    // The new answers differ from what is stored, and an accepted 500 would clear the containers.
    // Two containers afterwards therefore prove that the late answer was ignored.
    server.on("GET", "/docker/containers", delayed(Reply::withStatus(500), 100));
    // Both reads must start before the disconnect, since a fetch made while disconnected sends
    // nothing.
    state._fetchServices();
    state._fetchContainers();
    state.disconnect();
    QVERIFY(!state.services());
    // The late answers still end the loading, even though their contents are thrown away. Without
    // that, the cards would go on loading after the disconnect.
    QVERIFY(QTest::qWaitFor(
        [&] { return !state.isLoadingServices() && !state.isLoadingContainers(); }, 2000));
    QVERIFY(!state.services());
    QVERIFY(state.containers());
    QCOMPARE(state.containers()->size(), 2);

    // The 200 ms hold the services back after the connect, so that their loading view can be seen.
    server.on("GET", "/services/list", delayed(Reply::json(twoServices), 200));
    state.connectToBrainPC();
    QVERIFY(QTest::qWaitFor([&] { return state.isConnected(); }, 3000));
    // Services start from the large spinner; containers show their last rows meanwhile.
    QCOMPARE(state.servicesBody(), ListBody::Loading);
    QCOMPARE(state.containersBody(), ListBody::Rows);
    // Looked at right after the connect, while the new container read is still out: loading and
    // old rows are shown together.
    QVERIFY(state.isLoadingContainers());
    QVERIFY(QTest::qWaitFor([&] { return !state.isLoadingServices(); }, 3000));
    QCOMPARE(state.servicesBody(), ListBody::Rows);
}

// Covers the two ways a dashboard can end with requests out: disposed but still in memory, and
// deleted outright.
void TestDockerServices::lateAnswersAfterDisposeChangeNothing() {
    Connected d;
    d.server.on("GET", "/docker/containers", delayed(Reply::json(twoContainers), 100));
    d.server.on("POST", "/docker/c1/stop", delayed(Reply::withStatus(200), 100));
    d.server.on("GET", "/docker/c1/logs", delayed(Reply::json(R"({"logs":[]})"), 100));
    QSignalSpy dialogs(&d.state, &AdminDashboardState::containerLogsRequested);
    // Set up before the requests are made, so that all three of their endings are counted.
    EndedRequests answers(d.state);

    d.state._fetchContainers();
    d.state.controlContainer(u"c1"_s, RowAction::Stop);
    d.state.showContainerLogs(u"c1"_s, u"web"_s);
    d.state.dispose();
    QTRY_COMPARE(answers.size(), 3); // every late answer has arrived
    // Frozen as they were when the dashboard went away.
    QVERIFY(!d.state.containers());
    // The flags stay set because after dispose() the answers are not processed at all, unlike
    // after a disconnect, where they still end the loading.
    QVERIFY(d.state.isLoadingContainers());
    QVERIFY(d.state.containerActionInProgress());
    QCOMPARE(d.notes.size(), 0);
    QCOMPARE(dialogs.size(), 0);
    // The command was answered with 200, which would normally bring a refresh. The count of 1
    // shows that no second read followed.
    QCOMPARE(d.server.count("GET", "/docker/containers"), 1);

    // Destroying a state whose requests are still out ends those waits cleanly.
    FixtureServer silent;
    silent.on("GET", "/health", Reply::withStatus(200));
    silent.on("GET", "/docker/containers", Reply::hanging());
    silent.on("POST", "/services/s/stop", Reply::hanging());
    // Created with new so that it can be destroyed at a chosen moment, while the server is still
    // there and holding its requests.
    auto* state = new AdminDashboardState(loopbackSettings(silent.baseUrl()),
                                          withoutPeriodicChecks(fastTimings()));
    state->connectToBrainPC();
    QTRY_VERIFY(state->isConnected());
    state->_fetchContainers();
    state->controlService(u"s"_s, RowAction::Stop);
    // Both out and unanswered (the first list read is the connect's own).
    QTRY_VERIFY(silent.count("GET", "/docker/containers") == 2 &&
                silent.count("POST", "/services/s/stop") == 1);
    // No check follows: the test passes if the destruction neither crashes nor hangs with both
    // requests waiting.
    delete state;
}

QTEST_MAIN(TestDockerServices)
#include "test_docker_services.moc"

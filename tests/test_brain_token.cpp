// The Brain API's access token: the dashboard takes it from the user's private file and
// gives it to the Brain API alone; the simulator asks for it and refuses what kavrel-brain
// refuses.
#include "alerts/last_alert_file.h"
#include "brain_sim.h"
#include "brain_token.h"
#include "connection/pairing_store.h"
#include "dashboard/admin_dashboard_state.h"
#include "fixture_server.h"
#include "support/connected.h"
#include "support/noted_dashboard.h"
#include "support/release_fixture.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_WIN
#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

#include <cstddef>
#include <vector>
#endif

using namespace kavrel;
using namespace kavrel::test;
using namespace kavrel::fixture;
using kavrel::sim::BrainSim;
using Kind = AdminDashboardState::Notification;

namespace {

// The value is 64 hex digits with both lower and upper case letters. The tests compare the header
// byte for byte, so a token whose case changed on the way from file to request would fail them.
const QByteArray token = "0123456789abcdef0123456789abcdef0123456789ABCDEF0123456789abcdef";
// Compared as a whole with the dashboard's notification, so a change of wording there has to be
// made here too.
const QString tokenWanted =
    QStringLiteral("The Brain PC refused the connection: it wants a valid access token (see "
                   "the README, \"Run it on your Brain PC\").");
const QString connectFailure =
    QStringLiteral("Failed to connect to Brain PC. Please ensure:\n- Brain PC is running\n"
                   "- Network is accessible\n- Firewall allows connections");

// A token file in a directory of its own: `content` with `mode`, or a directory, or a
// link to a private token file.
struct TokenPlace {
    explicit TokenPlace(const QString& kind, QFileDevice::Permissions mode = {},
                        const QByteArray& content = token + '\n') {
#ifdef Q_OS_WIN
        // Windows judges the access list, not the mode: a file as the dashboard writes it.
        if (kind == u"file") {
            if (!writePrivateFile(path, content).isEmpty())
                qFatal("cannot write the token file");
            return;
        }
#endif
        if (kind == u"file" || kind == u"link") {
            QFile file(dir.filePath(QStringLiteral("written")));
            if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() ||
                !file.setPermissions(mode))
                qFatal("cannot write the token file");
        }
        if (kind == u"file")
            QFile::rename(dir.filePath(QStringLiteral("written")), path);
        else if (kind == u"link")
            QFile::link(dir.filePath(QStringLiteral("written")), path);
        else if (kind == u"directory")
            QDir(dir.path()).mkdir(QStringLiteral("brain-token"));
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("brain-token"));
};

// Read and write for the owner alone: 0600.
const QFileDevice::Permissions privateMode = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

BuiltInSettings withTokenFile(BuiltInSettings settings, const QString& file) {
    settings.brainTokenFile = file;
    return settings;
}

using Dashboard = NotedDashboard;

// A request without the header is expected to compare equal to `QByteArray()`. Qt treats null and
// empty byte arrays as equal, so a header sent with an empty value would look the same as none.
QByteArray authorizationOf(const Request& request) {
    return request.headers.value("authorization");
}

// Sends `head` (request line and header lines) and `body` to 127.0.0.1:port on a socket of
// its own; the answer's status, 0 when none came.
int statusOf(quint16 port, const QByteArray& head, const QByteArray& body) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 5000))
        return 0;
    socket.write(head + "Content-Length: " + QByteArray::number(body.size()) +
                 "\r\nConnection: close\r\n\r\n" + body);
    QByteArray answer;
    const bool answered = QTest::qWaitFor(
        [&] {
            answer += socket.readAll();
            return answer.contains("\r\n");
        },
        5000);
    return answered ? answer.split(' ').value(1).toInt() : 0;
}

#ifdef Q_OS_WIN
// The user this suite runs as, as SDDL names a SID.
QString userSid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<std::byte> buffer(size);
    wchar_t* text = nullptr;
    const bool known =
        GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text);
    CloseHandle(token);
    const QString sid = known ? QString::fromWCharArray(text) : QString();
    LocalFree(text);
    return sid;
}

const wchar_t* wide(const QString& text) {
    return reinterpret_cast<const wchar_t*>(text.utf16());
}

// A security descriptor from SDDL, USER standing for the user's SID.
std::unique_ptr<void, decltype(&LocalFree)> descriptorOf(QString sddl) {
    sddl.replace(QStringLiteral("USER"), userSid());
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ConvertStringSecurityDescriptorToSecurityDescriptorW(wide(sddl), SDDL_REVISION_1, &descriptor,
                                                         nullptr);
    return {descriptor, &LocalFree};
}

// Puts the access list `sddl` on `path` as it is, nothing inherited added.
bool setAccessList(const QString& path, const QString& sddl) {
    const auto descriptor = descriptorOf(sddl);
    return descriptor && SetFileSecurityW(wide(QDir::toNativeSeparators(path)),
                                          DACL_SECURITY_INFORMATION, descriptor.get());
}

// The entries of an access list in SDDL, "(A;;FA;;;SY)" each, or "NO_ACCESS_CONTROL".
QStringList entriesOf(const QString& sddl) {
    if (sddl.contains(QStringLiteral("NO_ACCESS_CONTROL")))
        return {QStringLiteral("NO_ACCESS_CONTROL")};
    QStringList entries;
    for (const QRegularExpressionMatch& entry :
         QRegularExpression(QStringLiteral("\\([^)]*\\)")).globalMatch(sddl))
        entries.append(entry.captured());
    return entries;
}

// An entry's kind, flags and SID, its rights aside: Wine keeps an Everyone who may read as one
// who may read and run it.
QString whomFor(const QString& entry) {
    const QStringList fields = entry.split(u';');
    return fields.size() < 6 ? entry : QStringList{fields[0], fields[1], fields[5]}.join(u';');
}

struct AccessList {
    QStringList entries; // in their order, USER for the user's SID
    bool isProtected = false;
};

AccessList accessListOf(const QString& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(wide(QDir::toNativeSeparators(path)), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr,
                              &descriptor) != ERROR_SUCCESS)
        return {};
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    wchar_t* text = nullptr;
    ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                         DACL_SECURITY_INFORMATION, &text, nullptr);
    const QString sddl = text ? QString::fromWCharArray(text) : QString();
    LocalFree(text);
    LocalFree(descriptor);
    return {entriesOf(QString(sddl).replace(userSid(), QStringLiteral("USER"))),
            bool(control & SE_DACL_PROTECTED)};
}

// Wine keeps no access list of a file's own: it makes one from the Unix mode (SYSTEM, the
// user, Everyone), and of a list put on a file keeps what the mode can hold, no more. Whether
// a list with an entry of a group came back whole.
bool keepsAccessLists() {
    const QTemporaryDir dir;
    const QString probe = dir.filePath(QStringLiteral("probe"));
    const QString list = QStringLiteral("D:P(A;;FA;;;USER)(A;;FR;;;BG)");
    QFile file(probe);
    return file.open(QIODevice::WriteOnly) && setAccessList(probe, list) &&
           accessListOf(probe).entries == entriesOf(list);
}
#endif

} // namespace

class TestBrainToken : public QObject {
    Q_OBJECT

private slots:
    void tokenGoesToTheBrainApiOnly();
    void tokenGoesToItsAudienceOnly();
    void tokenFileIsUsedOnlyWhenPrivate_data();
    void tokenFileIsUsedOnlyWhenPrivate();
    void refusedTokenFailsTheConnect_data();
    void refusedTokenFailsTheConnect();
    void healthThatWantsATokenFailsAConnectWithout_data();
    void healthThatWantsATokenFailsAConnectWithout();
    void dashboardReadsFromSimulatorWithToken();
    void simulatorRefusals_data();
    void simulatorRefusals();
#ifndef Q_OS_WIN
    void privateCommandMakesThatFilePrivate_data();
    void privateCommandMakesThatFilePrivate();
#endif
#ifdef Q_OS_WIN
    void windowsAccessListsAreJudged_data();
    void windowsAccessListsAreJudged();
    void windowsTokenFileIsUsedOnlyWhenPrivate_data();
    void windowsTokenFileIsUsedOnlyWhenPrivate();
    void windowsSecretsAreWrittenForTheUserAlone_data();
    void windowsSecretsAreWrittenForTheUserAlone();
#endif
};

// Every Brain API request carries the token; a redirect the Brain API answers and the
// release feed, both on loopback ports of their own, never see it.
void TestBrainToken::tokenGoesToTheBrainApiOnly() {
    FixtureServer brain, elsewhere;
    HttpsServer feed;
    Reply redirect = Reply::withStatus(302);
    // The target would answer with 200 if it were asked, so the count of 0 requests there shows
    // that the redirect was not followed.
    redirect.headers.append({"Location", elsewhere.baseUrl().toLatin1() + "/metrics"});
    brain.on("GET", "/metrics/hardware/current", redirect);
    elsewhere.on("GET", "/metrics", Reply::json("{}"));
    feed.plain.on("GET", feedPath.toLatin1(), Reply::json(R"({"tag_name":"v1.0.0"})"));

    BuiltInSettings settings = feedSettings(feed);
    settings.defaultBaseUrl = brain.baseUrl();
    const TokenPlace place(QStringLiteral("file"), privateMode);
    Dashboard d(withTokenFile(settings, place.path), quietTimings());
    d.state.initState(); // the release check follows shortly
    brain.on("GET", "/health", Reply::withStatus(200));
    QVERIFY(d.connect());
    // The header checks below need the finished picture: the metrics read answered, the release
    // feed asked, and no request still under way that could arrive after the counting.
    QTRY_VERIFY(brain.count("GET", "/metrics/hardware/current") == 1 &&
                feed.plain.count("GET", feedPath.toLatin1()) == 1 && !requestsInFlight(d.state));

    // Without this lower bound the loop below would also pass on an empty list.
    QVERIFY(brain.requests().size() >= 5); // health, metrics, history, services, containers
    for (const Request& request : brain.requests())
        QCOMPARE(authorizationOf(request), "Bearer " + token);
    QCOMPARE(elsewhere.requests().size(), 0); // a redirect is an answer, not followed
    QCOMPARE(authorizationOf(feed.plain.requests().constFirst()), QByteArray());
    QVERIFY(d.state.isMockData()); // the 302 was a failed read
    d.state.dispose();
}

// The one place that adds the header checks the address itself: the same host on another
// port is someone else.
void TestBrainToken::tokenGoesToItsAudienceOnly() {
    FixtureServer brain, other;
    // The address is given with a slash at its end, while the request URLs are built from the
    // address without one; the two must still count as the same audience.
    BrainApi api({brain.baseUrl() + u'/'});
    api.setToken(token);
    for (const FixtureServer* server : {&brain, &other}) {
        const QUrl url = BrainApi::url(server->baseUrl(), {QStringLiteral("health")});
        // Neither server has an answer set up for this path. The 404 proves that the request
        // reached each of them, so the missing header on the second one is not just a missing
        // request.
        QCOMPARE(resultOf(api.send(Method::Get, url, 5s, Answer::StatusOnly)).status, 404);
    }
    QCOMPARE(authorizationOf(brain.requests().value(0)), "Bearer " + token);
    QCOMPARE(authorizationOf(other.requests().value(0)), QByteArray());
}

void TestBrainToken::tokenFileIsUsedOnlyWhenPrivate_data() {
    QTest::addColumn<QString>("kind"); // file, link (to a file), directory or none
    QTest::addColumn<QFileDevice::Permissions>("mode");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<QString>("refusal"); // how the file was judged; %1 its path

    // Each mode adds one bit to the one before: 0600 becomes 0640 here and 0644 on the next line.
    const QFileDevice::Permissions groupReadable = privateMode | QFileDevice::ReadGroup;
    const QFileDevice::Permissions allReadable = groupReadable | QFileDevice::ReadOther;
    const QString open = QStringLiteral("The Brain PC token file can be read by other users; it "
                                        "was not used. Make it private: chmod 600 %1");
    // Shared by the three rows whose file is private but whose content is wrong: too short, too
    // long by a second line, and far too large.
    const QString notToken = QStringLiteral(
        "The Brain PC token file %1 does not hold a token of 64 hex digits; it was not used.");
    // The newline at the end belongs to the file and not to the token: the header is expected
    // without it. The next row shows that a file without a newline works as well.
    QTest::newRow("private, 0600") << "file" << privateMode << token + "\n" << true << QString();
    QTest::newRow("own link to a private file")
        << "link" << privateMode << token << true << QString();
    // A missing file is no error: the refusal is empty, so the test expects a connect without a
    // token and without a notice.
    QTest::newRow("no file") << "none" << privateMode << token << false << QString();
    QTest::newRow("readable by the group, 0640")
        << "file" << groupReadable << token << false << open;
    QTest::newRow("readable by all, 0644") << "file" << allReadable << token << false << open;
    QTest::newRow("not a token") << "file" << privateMode << QByteArray("hunter2\n") << false
                                 << notToken;
    // The first 64 characters are a good token, so checking only the start would let this through.
    // Sent as it stands, the rest would end the header line and begin another.
    QTest::newRow("a token and more")
        << "file" << privateMode << token + "\r\nAuthorization: x" << false << notToken;
    // Each character is a hex digit, so nothing but the length can make this fail.
    QTest::newRow("larger than a token file")
        << "file" << privateMode << QByteArray(5000, 'a') << false << notToken;
    QTest::newRow("a directory")
        << "directory" << privateMode << QByteArray() << false
        << QStringLiteral("The Brain PC token file %1 is not a regular file; it was not used.");
}

void TestBrainToken::tokenFileIsUsedOnlyWhenPrivate() {
    QFETCH(QString, kind);
    QFETCH(QFileDevice::Permissions, mode);
    QFETCH(QByteArray, content);
    QFETCH(bool, sent);
    QFETCH(QString, refusal);

    FixtureServer brain;
    const TokenPlace place(kind, mode, content);
    Dashboard d(withTokenFile(loopbackSettings(brain.baseUrl()), place.path), quietTimings());
    // The connect succeeds in every row: a file that is refused costs the token, not the
    // connection.
    QVERIFY(connectTo(d.state, brain));
    // Lets the reads that follow the connect finish, so the header check covers them and not just
    // the probe.
    QTRY_VERIFY(!requestsInFlight(d.state));

    for (const Request& request : brain.requests())
        QCOMPARE(authorizationOf(request), sent ? "Bearer " + token : QByteArray());
    // The whole list is compared, in order: the notice about the file comes first, then the
    // success. A notice given twice would fail.
    QList<std::pair<Kind, QString>> expected;
    if (!refusal.isEmpty())
        expected.append({Kind::Error, refusal.arg(place.path)});
    expected.append({Kind::Success, QStringLiteral("Connected to Brain PC at ") + brain.baseUrl()});
    QCOMPARE(d.notifications(), expected);
}

void TestBrainToken::refusedTokenFailsTheConnect_data() {
    QTest::addColumn<int>("first"); // the candidates' answers to the health probe; 0: none
    QTest::addColumn<int>("second");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QString>("notification");

    QTest::newRow("both 401") << 401 << 401 << false << tokenWanted;
    // With this row and the next, a 401 from either candidate decides the message, whichever place
    // it has in the order.
    QTest::newRow("401, then nothing") << 401 << 0 << false << tokenWanted;
    QTest::newRow("nothing, then 401") << 0 << 401 << false << tokenWanted;
    QTest::newRow("401, then the fallback answers")
        << 401 << 200 << true << QStringLiteral("Connected to Brain PC at %1");
    // Only a 401 points to the token; a 403 gets the general advice about the network.
    QTest::newRow("403 is no token's fault") << 403 << 0 << false << connectFailure;
}

void TestBrainToken::refusedTokenFailsTheConnect() {
    QFETCH(int, first);
    QFETCH(int, second);
    QFETCH(bool, connected);
    QFETCH(QString, notification);

    FixtureServer a, b;
    // A 0 in the table is not a status: the server then closes the connection, and the candidate
    // gives no answer to judge.
    a.on("GET", "/health", first ? Reply::withStatus(first) : Reply::closing());
    b.on("GET", "/health", second ? Reply::withStatus(second) : Reply::closing());
    const TokenPlace place(QStringLiteral("file"), privateMode);
    Dashboard d(withTokenFile(loopbackSettings(a.baseUrl(), b.baseUrl()), place.path),
                quietTimings());

    QCOMPARE(d.connect(), connected);
    // Where the connect succeeds, it does so through the second candidate, so the message names
    // b's address. The error texts have no placeholder and are used unchanged.
    const std::pair<Kind, QString> expected =
        connected ? std::make_pair(Kind::Success, notification.arg(b.baseUrl()))
                  : std::make_pair(Kind::Error, notification);
    // Exactly one notification: when the fallback answers, the first candidate's 401 is not
    // reported.
    QCOMPARE(d.notifications(), (QList<std::pair<Kind, QString>>{expected}));
    // The probes carried the token: a 401 refused it, not its absence.
    QCOMPARE(authorizationOf(a.requests().value(0)), "Bearer " + token);
    // Also shows that the second candidate was asked in every row. Had the 401 ended the search,
    // there would be no request here and the header would be empty.
    QCOMPARE(authorizationOf(b.requests().value(0)), "Bearer " + token);
}

// A Brain whose /health says it wants a token: without one the connect fails with the words
// that say so, and nothing else is asked; with one it connects.
void TestBrainToken::healthThatWantsATokenFailsAConnectWithout_data() {
    QTest::addColumn<QString>("kind"); // of the token file: file or none
    QTest::addColumn<bool>("connected");
    QTest::newRow("no token") << QStringLiteral("none") << false;
    QTest::newRow("a token") << QStringLiteral("file") << true;
}

void TestBrainToken::healthThatWantsATokenFailsAConnectWithout() {
    QFETCH(QString, kind);
    QFETCH(bool, connected);
    FixtureServer brain;
    // The probe is answered properly; only the "auth" field says that a token is wanted.
    brain.on("GET", "/health", Reply::json(R"({"status":"ok","features":[],"auth":"bearer"})"));
    const TokenPlace place(kind, privateMode);
    // Both candidates are the same server, so each probe of a failed connect is counted in one
    // place, which gives the 2 below.
    Dashboard d(withTokenFile(loopbackSettings(brain.baseUrl(), brain.baseUrl()), place.path),
                quietTimings());
    QCOMPARE(d.connect(), connected);
    if (!connected) {
        QCOMPARE(d.notifications(), (QList<std::pair<Kind, QString>>{{Kind::Error, tokenWanted}}));
        QCOMPARE(brain.requests().size(), 2); // the two probes, nothing more
    }
}

// The dashboard and the simulator speak the same: Host, no Origin, POSTs without a body,
// the token.
void TestBrainToken::dashboardReadsFromSimulatorWithToken() {
    BrainSim::Options options = BrainSim::Options::systemPorts();
    options.quiet = true;
    options.token = token;
    BrainSim sim(options);
    sim::addAllRoutes(sim);
    const TokenPlace place(QStringLiteral("file"), privateMode);
    Timings timings = quietTimings();
    timings.command = Timings().command; // the simulator's services take their time to switch
    Dashboard d(
        withTokenFile(loopbackSettings(QStringLiteral("http://127.0.0.1:%1").arg(sim.apiPort())),
                      place.path),
        timings);

    QVERIFY(d.connect());
    QTRY_VERIFY(d.state.hasMetrics() && d.state.services() && d.state.containers());
    QVERIFY(!d.state.isMockData());
    // The alerts' first read sums up the simulator's past days.
    QTRY_VERIFY(d.state.alerts());
    d.state.controlService(QStringLiteral("nginx"), RowAction::Restart);
    QTRY_COMPARE(d.notifications().size(), 3);
    QCOMPARE(d.notifications().last(),
             std::make_pair(Kind::Success, QStringLiteral("Service nginx restarted successfully")));
}

void TestBrainToken::simulatorRefusals_data() {
    QTest::addColumn<bool>("asksToken");
    QTest::addColumn<QByteArray>("request"); // the request line
    QTest::addColumn<QByteArray>("host");    // "" for none; the port follows a literal
    QTest::addColumn<QByteArray>("headers"); // lines; TOKEN stands for the right token
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");

    const QByteArray ip = "127.0.0.1:PORT";
    const QByteArray right = "Authorization: Bearer TOKEN\r\n";
    const QByteArray wrong = "Authorization: Bearer " + QByteArray(64, 'f') + "\r\n";
    const QByteArray health = "GET /health";
    const QByteArray read = "GET /services/list";
    const QByteArray control = "POST /services/nginx/restart";
    const QList<std::tuple<const char*, QByteArray, int>> tokens{
        {"no token", QByteArray(), 401}, {"wrong token", wrong, 401}, {"right token", right, 200}};
    for (const auto& [name, header, readStatus] : tokens) {
        // /health is open to a probe without a token; one it shows must be right.
        QTest::addRow("health, %s", name) << true << health << ip << header << QByteArray()
                                          << (header.isEmpty() ? 200 : readStatus);
        QTest::addRow("read, %s", name)
            << true << read << ip << header << QByteArray() << readStatus;
        QTest::addRow("control, %s", name)
            << true << control << ip << header << QByteArray() << readStatus;
    }
    QTest::newRow("read, no token asked")
        << false << read << ip << QByteArray() << QByteArray() << 200;
    // The scheme's case does not matter (RFC 7235), as to kavrel-brain.
    QTest::newRow("read, token in lower case scheme")
        << true << read << ip << QByteArray("Authorization: bearer TOKEN\r\n") << QByteArray()
        << 200;

    QTest::newRow("Origin") << false << read << ip << QByteArray("Origin: http://127.0.0.1\r\n")
                            << QByteArray() << 403;
    QTest::newRow("Origin with the token") << true << read << ip << right + "Origin: null\r\n"
                                           << QByteArray() << 403;
    QTest::newRow("Origin on health")
        << false << health << ip << QByteArray("Origin: http://x\r\n") << QByteArray() << 403;
    QTest::newRow("Sec-Fetch-Site: cross-site")
        << false << read << ip << QByteArray("Sec-Fetch-Site: cross-site\r\n") << QByteArray()
        << 403;
    QTest::newRow("Sec-Fetch-Site: same-origin")
        << false << read << ip << QByteArray("Sec-Fetch-Site: same-origin\r\n") << QByteArray()
        << 403;
    QTest::newRow("Sec-Fetch-Site: none")
        << false << read << ip << QByteArray("Sec-Fetch-Site: none\r\n") << QByteArray() << 200;

    QTest::newRow("form POST") << true << control << ip
                               << right + "Content-Type: application/x-www-form-urlencoded\r\n"
                               << QByteArray("a=b") << 415;
    QTest::newRow("text POST, no type")
        << false << control << ip << QByteArray() << QByteArray("{}") << 415;
    QTest::newRow("JSON POST") << false << control << ip
                               << QByteArray("Content-Type: Application/JSON; charset=utf-8\r\n")
                               << QByteArray("{}") << 200;

    QTest::newRow("Host: a name") << false << read << QByteArray("brain.example:PORT")
                                  << QByteArray() << QByteArray() << 421;
    QTest::newRow("Host: a name, health")
        << false << health << QByteArray("rebind.example") << QByteArray() << QByteArray() << 421;
    // A request without one is no HTTP/1.1 request at all, before it is a misdirected one.
    QTest::newRow("no Host") << false << read << QByteArray() << QByteArray() << QByteArray()
                             << 400;
    QTest::newRow("Host: localhost")
        << false << read << QByteArray("localhost:PORT") << QByteArray() << QByteArray() << 200;
    QTest::newRow("Host: IPv6 literal")
        << false << read << QByteArray("[::1]:PORT") << QByteArray() << QByteArray() << 200;
}

void TestBrainToken::simulatorRefusals() {
    QFETCH(bool, asksToken);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, host);
    QFETCH(QByteArray, headers);
    QFETCH(QByteArray, body);
    QFETCH(int, status);

    BrainSim::Options options = BrainSim::Options::systemPorts();
    options.quiet = true;
    if (asksToken)
        options.token = token;
    BrainSim sim(options);
    sim::addAllRoutes(sim);

    const QByteArray port = QByteArray::number(sim.apiPort());
    QByteArray head = request + " HTTP/1.1\r\n";
    if (!host.isEmpty())
        head += "Host: " + QByteArray(host).replace("PORT", port) + "\r\n";
    head += QByteArray(headers).replace("TOKEN", token);
    QCOMPARE(statusOf(sim.apiPort(), head, body), status);
}

#ifndef Q_OS_WIN
// The command a refusal names, pasted into a shell, makes that very file private and does
// nothing else, whatever the path holds.
void TestBrainToken::privateCommandMakesThatFilePrivate_data() {
    QTest::addColumn<QString>("folder"); // where the token file is, in a temporary directory

    QTest::newRow("plain") << "config";
    QTest::newRow("a space") << "my config";
    QTest::newRow("a quote") << "ann's config";
    QTest::newRow("shell syntax") << "a; touch made $(touch made) `touch made`";
}

void TestBrainToken::privateCommandMakesThatFilePrivate() {
    QFETCH(QString, folder);
    const QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(folder));
    const QString path = dir.filePath(folder + QStringLiteral("/brain-token"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(token) == token.size());
    file.close();
    // The owner's, group's and others' bits (not the ReadUser family).
    const QFileDevice::Permissions modeBits = QFileDevice::Permissions(0x7077);
    QVERIFY(file.setPermissions(privateMode | QFileDevice::ReadGroup | QFileDevice::ReadOther));

    QProcess shell;
    shell.setWorkingDirectory(dir.path());
    shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), makePrivateCommand(path)});
    QVERIFY(shell.waitForFinished(10000));
    QCOMPARE(shell.exitCode(), 0);
    QCOMPARE(QFile::permissions(path) & modeBits, privateMode);
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{folder});
}
#endif

#ifdef Q_OS_WIN
// Windows' form of the mode check, on security descriptors as a file would carry them: whom
// the owner and the access list let read the file, or change the list or the owner, the
// entries taken in order as Windows takes them.
void TestBrainToken::windowsAccessListsAreJudged_data() {
    QTest::addColumn<QString>("descriptor"); // SDDL, USER for the user; null: the user's, no list
    QTest::addColumn<BrainToken::Problem>("problem");
    QTest::addColumn<QString>("reader"); // whom an OpenToOthers names

    const auto used = BrainToken::Problem::None;
    const auto open = BrainToken::Problem::OpenToOthers;
    const QString users = QStringLiteral("BUILTIN\\Users");
    const QString other = QStringLiteral("S-1-5-21-1-2-3-1001");
    QTest::newRow("as the dashboard writes it")
        << "O:USERD:P(A;;FA;;;USER)(A;;FA;;;SY)" << used << QString();
    QTest::newRow("the user, SYSTEM and Administrators")
        << "O:USERD:P(A;;FA;;;USER)(A;;FA;;;SY)(A;;FA;;;BA)" << used << QString();
    QTest::newRow("owned by Administrators (made elevated)")
        << "O:BAD:(A;;FA;;;BA)(A;;FA;;;USER)" << used << QString();
    QTest::newRow("owned by another user") << "O:" + other + "D:P(A;;FA;;;" + other + ")"
                                           << BrainToken::Problem::NotOwned << QString();
    QTest::newRow("owned by Users")
        << "O:BUD:P(A;;FA;;;USER)" << BrainToken::Problem::NotOwned << QString();
    QTest::newRow("another user may read")
        << "O:USERD:P(A;;FA;;;USER)(A;;FR;;;" + other + ")" << open << other;
    QTest::newRow("Everyone may read")
        << "O:USERD:P(A;;FA;;;USER)(A;;FR;;;WD)" << open << QStringLiteral("Everyone");
    QTest::newRow("Users may read its data")
        << "O:USERD:P(A;;FA;;;USER)(A;;0x1;;;BU)" << open << users;
    QTest::newRow("Users, generic read") << "O:USERD:P(A;;GR;;;BU)(A;;FA;;;USER)" << open << users;
    QTest::newRow("Users, generic all") << "O:USERD:P(A;;FA;;;USER)(A;;GA;;;BU)" << open << users;
    QTest::newRow("Users, as much as they may")
        << "O:USERD:P(A;;FA;;;USER)(A;;0x2000000;;;BU)" << open << users;
    QTest::newRow("Users may rewrite the list")
        << "O:USERD:P(A;;FA;;;USER)(A;;WD;;;BU)" << open << users;
    QTest::newRow("Users may take it over")
        << "O:USERD:P(A;;FA;;;USER)(A;;WO;;;BU)" << open << users;
    QTest::newRow("Users may write, not read")
        << "O:USERD:P(A;;FA;;;USER)(A;;FW;;;BU)" << used << QString();
    QTest::newRow("Users' entry inherited from the folder")
        << "O:USERD:AI(A;ID;FA;;;USER)(A;ID;FR;;;BU)" << open << users;
    const QString anyone = QStringLiteral("anyone: it has no access list");
    QTest::newRow("no access list at all") << "O:USER" << open << anyone;
    QTest::newRow("a null access list") << "null" << open << anyone;
    QTest::newRow("an empty list") << "O:USERD:P" << used << QString();
    QTest::newRow("Everyone denied, the user allowed")
        << "O:USERD:P(D;;WDWO;;;WD)(A;;FA;;;USER)" << used << QString();
    QTest::newRow("Everyone denied what Everyone is then allowed")
        << "O:USERD:P(D;;FR;;;WD)(A;;FR;;;WD)(A;;FA;;;USER)" << used << QString();
    QTest::newRow("Guests denied what they are then allowed")
        << "O:USERD:P(D;;FR;;;BG)(A;;FR;;;BG)(A;;FA;;;USER)" << used << QString();
    QTest::newRow("Guests allowed before they are denied")
        << "O:USERD:P(A;;FR;;;BG)(D;;FR;;;BG)(A;;FA;;;USER)" << open
        << QStringLiteral("BUILTIN\\Guests");
    QTest::newRow("Guests denied, Users allowed")
        << "O:USERD:P(D;;FR;;;BG)(A;;FR;;;BU)(A;;FA;;;USER)" << open << users;
    QTest::newRow("Everyone's entry only for what a folder's children inherit")
        << "O:USERD:P(A;;FA;;;USER)(A;OICIIO;FR;;;WD)" << used << QString();
}

void TestBrainToken::windowsAccessListsAreJudged() {
    QFETCH(QString, descriptor);
    QFETCH(BrainToken::Problem, problem);
    QFETCH(QString, reader);

    const auto made = descriptorOf(descriptor == u"null" ? QStringLiteral("O:USER") : descriptor);
    QVERIFY(made);
    // A null list by hand: Wine reads "D:NO_ACCESS_CONTROL" as an empty one.
    SECURITY_DESCRIPTOR nullList;
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    QVERIFY(InitializeSecurityDescriptor(&nullList, SECURITY_DESCRIPTOR_REVISION) &&
            GetSecurityDescriptorOwner(made.get(), &owner, &defaulted) &&
            SetSecurityDescriptorOwner(&nullList, owner, FALSE) &&
            SetSecurityDescriptorDacl(&nullList, TRUE, nullptr, FALSE));
    const std::optional<BrainToken> refusal =
        windowsAccessRefusal(descriptor == u"null" ? &nullList : made.get());
    QCOMPARE(refusal ? refusal->problem : BrainToken::Problem::None, problem);
    if (problem == BrainToken::Problem::OpenToOthers)
        QCOMPARE(refusal->detail, reader);
}

// The same on files, end to end: the token is sent, or the refusal says who may read the
// file and how to make it private.
void TestBrainToken::windowsTokenFileIsUsedOnlyWhenPrivate_data() {
    QTest::addColumn<QString>("accessList"); // SDDL, USER for the user; empty: as written
    QTest::addColumn<QString>("reader");     // whom the refusal names; empty: it is used

    QTest::newRow("as the dashboard writes it") << QString() << QString();
    QTest::newRow("Everyone may read")
        << "D:P(A;;FA;;;USER)(A;;FR;;;WD)" << QStringLiteral("Everyone");
    QTest::newRow("BUILTIN\\Users may read")
        << "D:P(A;;FA;;;USER)(A;;FR;;;BU)" << QStringLiteral("BUILTIN\\Users");
    QTest::newRow("no access list at all")
        << "D:NO_ACCESS_CONTROL" << QStringLiteral("anyone: it has no access list");
    QTest::newRow("the user, SYSTEM and Administrators")
        << "D:P(A;;FA;;;USER)(A;;FA;;;SY)(A;;FA;;;BA)" << QString();
    QTest::newRow("Everyone denied, the user allowed")
        << "D:P(D;;WDWO;;;WD)(A;;FA;;;USER)" << QString();
}

void TestBrainToken::windowsTokenFileIsUsedOnlyWhenPrivate() {
    QFETCH(QString, accessList);
    QFETCH(QString, reader);

    FixtureServer brain;
    const TokenPlace place(QStringLiteral("file"));
    if (!accessList.isEmpty()) {
        QVERIFY(setAccessList(place.path, accessList));
        QStringList kept = accessListOf(place.path).entries;
        std::transform(kept.begin(), kept.end(), kept.begin(), &whomFor);
        for (const QString& entry : entriesOf(accessList))
            if (!kept.contains(whomFor(entry)))
                QSKIP("Wine kept of this list only what the Unix mode holds: a real Windows "
                      "runs this row");
    }
    Dashboard d(withTokenFile(loopbackSettings(brain.baseUrl()), place.path), quietTimings());
    QVERIFY(connectTo(d.state, brain));
    QTRY_VERIFY(!requestsInFlight(d.state));

    for (const Request& request : brain.requests())
        QCOMPARE(authorizationOf(request), reader.isEmpty() ? "Bearer " + token : QByteArray());
    QList<std::pair<Kind, QString>> expected;
    if (!reader.isEmpty())
        expected.append(
            {Kind::Error,
             QStringLiteral("The Brain PC token file can be read by other users (%1); it was not "
                            "used. Make it private: icacls \"%2\" /reset && icacls \"%2\" "
                            "/inheritance:r /grant:r \"%USERNAME%:F\"")
                 .arg(reader, QDir::toNativeSeparators(place.path))});
    expected.append({Kind::Success, QStringLiteral("Connected to Brain PC at ") + brain.baseUrl()});
    QCOMPARE(d.notifications(), expected);
}

// Pairing's token and pin and the last alert's id: the user and SYSTEM alone, whatever the
// folder would have them inherit and whatever the files they replace allowed.
void TestBrainToken::windowsSecretsAreWrittenForTheUserAlone_data() {
    QTest::addColumn<QString>("folderList");  // SDDL of the folder that is there; empty: none
    QTest::addColumn<QString>("oldFileList"); // of the files there before; empty: none

    QTest::newRow("a folder made for them") << QString() << QString();
    QTest::newRow("a folder whose files Everyone may read")
        << "D:P(A;OICI;FA;;;USER)(A;OICI;FR;;;WD)" << QString();
    QTest::newRow("over files Everyone could read") << "D:P(A;OICI;FA;;;USER)"
                                                    << "D:P(A;;FA;;;USER)(A;;FR;;;WD)";
}

void TestBrainToken::windowsSecretsAreWrittenForTheUserAlone() {
    QFETCH(QString, folderList);
    QFETCH(QString, oldFileList);

    const QTemporaryDir above;
    const QString folder = above.filePath(QStringLiteral("Kavrel Admin"));
    const QString tokenFile = folder + QStringLiteral("/brain-token");
    const QString lastAlert = folder + QStringLiteral("/last-alert");
    const QStringList files{tokenFile, pinFileBeside(tokenFile), lastAlert};
    if (!folderList.isEmpty()) {
        QVERIFY(QDir().mkdir(folder));
        QVERIFY(setAccessList(folder, folderList));
    }
    for (const QString& file : oldFileList.isEmpty() ? QStringList() : files) {
        QFile old(file);
        QVERIFY(old.open(QIODevice::WriteOnly) && old.write("old\n") == 4);
        old.close();
        QVERIFY(setAccessList(file, oldFileList));
    }

    const QByteArray pin(32, '\x5a');
    QCOMPARE(storePairing(tokenFile, pin, token), QString());
    QVERIFY(writeLastAlert(lastAlert, 7));

    // The dashboard takes what it wrote.
    const BrainToken read = readBrainToken(tokenFile);
    QCOMPARE(read.problem, BrainToken::Problem::None);
    QCOMPARE(read.value, token);
    QCOMPARE(readBrainPin(pinFileBeside(tokenFile)).value, pin);
    QCOMPARE(readLastAlert(lastAlert), std::optional<qint64>(7));

    // In sorted order; a folder's entries pass on to what is made in it (OICI).
    const QStringList alone{QStringLiteral("(A;;FA;;;SY)"), QStringLiteral("(A;;FA;;;USER)")};
    QList<AccessList> lists;
    for (const QString& file : files)
        lists.append(accessListOf(file));
    if (folderList.isEmpty())
        lists.append(accessListOf(folder));
    for (AccessList& list : lists) {
        list.entries.replaceInStrings(QStringLiteral("(A;OICI;"), QStringLiteral("(A;;"));
        list.entries.sort();
        QCOMPARE(list.entries, alone);
    }
    if (!keepsAccessLists())
        QSKIP("Wine keeps no access list of its own, protected or not: the entries above are "
              "its reading of the Unix mode (0600 for each)");
    for (const AccessList& list : lists)
        QVERIFY(list.isProtected);
}
#endif

// Runs on a QCoreApplication, so no display is needed, and its event loop serves the waits above.
// The moc file is included because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestBrainToken)
#include "test_brain_token.moc"

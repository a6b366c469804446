// The release check: reading the feed, comparing versions, the request over HTTPS and its
// failures, the automatic schedule, and what an accepted update run does at its end.
#include "core/extra_ca.h"
#include "dashboard/admin_dashboard_state.h"
#include "support/release_fixture.h"
#include "updates/release_check.h"

#include <QSignalSpy>
#include <QTest>

using namespace kavrel;
using namespace kavrel::test;
using namespace kavrel::fixture;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using Kind = AdminDashboardState::Notification;

namespace {

// Stands for "no value" in the text columns, so that a missing value and an empty one stay apart.
// A feed without a tag expects the version "", while a feed without any address expects this
// marker.
const QString absent = QStringLiteral("<absent>");

// Holds one AdminDashboardState with spies already attached, so nothing it emits after
// construction goes unrecorded. The settings are taken by value: a test must finish changing its
// own copy before it builds a Dashboard.
struct Dashboard {
    explicit Dashboard(BuiltInSettings settings, Timings timings = fastTimings(),
                       ProcessServices services = {})
        : state(std::move(settings), timings, std::move(services)),
          notes(&state, &AdminDashboardState::notificationRequested),
          dialogs(&state, &AdminDashboardState::updateDialogRequested) {}
    // Starts a check and runs the event loop until the checking flag drops, giving false if that
    // takes longer than 5 seconds. It waits for the flag and not for the signals, so tests that
    // count notifications or dialogs straight afterwards call deliverQueued() first.
    bool check() {
        state.checkForUpdates();
        return QTest::qWaitFor([&] { return !state.isCheckingUpdates(); }, 5000);
    }
    // Flattens the recorded signals, in order of arrival, into texts such as "error: Update
    // failed: …", so one comparison covers kind, wording, order and count. A kind other than Error
    // is labelled "success".
    QStringList notifications() const {
        QStringList all;
        for (const QList<QVariant>& n : notes)
            all.append((n.at(0).value<Kind>() == Kind::Error ? u"error: "_s : u"success: "_s) +
                       n.at(1).toString());
        return all;
    }
    QString latest() const { return state.hasLatestVersion() ? state.latestVersion() : absent; }

    // Must stay declared before the spies. Members are built in this order, and both spies connect
    // to state in their constructors; on destruction the spies go first, so signals sent while
    // state is being destroyed are not recorded.
    AdminDashboardState state;
    QSignalSpy notes;
    QSignalSpy dialogs;
};

// Builds a feed with one ZIP asset and a release page. Both arguments go into the JSON without
// escaping, so they must hold no quote or backslash. The two-argument arg() fills both places in
// one pass, so a "%2" inside the tag would not be replaced again.
QByteArray releaseJson(const QString& tag,
                       const QString& zipUrl = QStringLiteral("https://x/app.zip")) {
    return uR"({"tag_name":"%1","html_url":"https://x/page","assets":[{"name":"app.zip","browser_download_url":"%2"}]})"_s
        .arg(tag, zipUrl)
        .toUtf8();
}

// The location goes into the header as given. The callers pass absolute addresses, which is what
// lets a redirect lead to another server or from HTTPS to plain HTTP.
Reply redirectTo(const QString& location) {
    Reply r = Reply::withStatus(302);
    r.headers.append({"Location", location.toUtf8()});
    return r;
}

// Works on its own copy of the reply, so it can wrap a temporary such as Reply::json(...) within
// one expression.
Reply delayed(Reply reply, std::chrono::milliseconds delay) {
    reply.delay = delay;
    return reply;
}

// A feed deadline that a chain of TLS connections meets on a busy machine.
Timings roomyTimings() {
    // Changes the feed deadline alone. The expected texts "Timed out after 2000 ms" in
    // checkFailures_data come from this value, so the two must change together.
    Timings t = fastTimings();
    t.releaseFeed = 2s;
    return t;
}

} // namespace

class TestReleaseCheck : public QObject {
    Q_OBJECT

private slots:
    void feedAddress();
    void versions_data();
    void versions();
    void downloadAddress_data();
    void downloadAddress();
    void malformedFeedsFail_data();
    void malformedFeedsFail();

    void checkOutcomes_data();
    void checkOutcomes();
    void checkFailures_data();
    void checkFailures();
    void redirectsWithinTheLimitAreFollowed();
    void extraCaJudgesTheChain_data();
    void extraCaJudgesTheChain();
    void onlyAnUntrustedRootIsOverruled_data();
    void onlyAnUntrustedRootIsOverruled();
    void checkHidesTheLatestVersionWhileRunning();
    void eachNewerResultOpensItsOwnDialog();
    void lateAnswerAfterDisposeChangesNothing();

    void firstCheckRunsAfterThreeSeconds();
    void closingBeforeTheFirstCheckSkipsIt();
    void periodicChecksStopWithDispose();
    void aBuildWithoutUpdatesNeverAsksTheFeed();

    void updateRunEndings_data();
    void updateRunEndings();
    // A second "Download" while an update runs joins it: one download, one hand-over, one
    // notification, whichever way the update ends.
    void twoDownloadsAreOneUpdate_data();
    void twoDownloadsAreOneUpdate();
};

// Compares texts without any request: the host and the owner come from the arguments, while the
// scheme, the repository name and the rest of the path are fixed.
void TestReleaseCheck::feedAddress() {
    QCOMPARE(releaseFeedUrl(QStringLiteral("api.example.test"), QStringLiteral("kavrel-labs"))
                 .toString(),
             QStringLiteral(
                 "https://api.example.test/repos/kavrel-labs/kavrel-distribution/releases/latest"));
}

// Each row serves two checks: "latest" is the version expected from reading the tag, and the same
// text is then compared with "current" to give "newer".
void TestReleaseCheck::versions_data() {
    QTest::addColumn<QString>("tag"); // tag_name as the feed gives it
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("latest");
    QTest::addColumn<bool>("newer");

    // The tag's first lower-case "v" goes, wherever it stands.
    QTest::newRow("v1.4.0") << "v1.4.0"
                            << "1.3.0"
                            << "1.4.0" << true;
    QTest::newRow("1.4.0 stays") << "1.4.0"
                                 << "1.4.0"
                                 << "1.4.0" << false;
    // The first "v" here is the last letter of "dev", so the text becomes "1.4.0-de". The
    // comparison is settled earlier, by 4 against 3 in the second piece.
    QTest::newRow("1.4.0-dev") << "1.4.0-dev"
                               << "1.3.9"
                               << "1.4.0-de" << true;
    // One "v" is removed and one remains. "v2" then counts as 0, and 0 against 1 is not newer.
    QTest::newRow("vv2.0: v2 is no number") << "vv2.0"
                                            << "1.0.0"
                                            << "v2.0" << false;
    // The capital letter is not stripped, so the first piece "V2" is no number, counts as 0 and
    // loses to 1.
    QTest::newRow("upper-case V stays") << "V2.0.0"
                                        << "1.0.0"
                                        << "V2.0.0" << false;
    // A missing tag is still a readable release. Its version is the empty text, not an error.
    QTest::newRow("no tag: empty, never newer") << absent << "1.0.0"
                                                << "" << false;
    // Numbers, not texts, and only the first three of them.
    QTest::newRow("1.2.10 > 1.2.9") << "1.2.10"
                                    << "1.2.9"
                                    << "1.2.10" << true;
    // The second pieces decide, 3 against 2, so it does not matter that the tag has no third
    // piece.
    QTest::newRow("1.3 > 1.2.9") << "1.3"
                                 << "1.2.9"
                                 << "1.3" << true;
    // A piece that is not there counts as 0, which makes the two equal.
    QTest::newRow("1.2 = 1.2.0") << "1.2"
                                 << "1.2.0"
                                 << "1.2" << false;
    QTest::newRow("equal") << "1.2.3"
                           << "1.2.3"
                           << "1.2.3" << false;
    QTest::newRow("older") << "1.2.3"
                           << "1.3.0"
                           << "1.2.3" << false;
    // The first three pieces are equal and the 9 is not looked at; otherwise this would be newer.
    QTest::newRow("fourth piece ignored") << "1.2.3.9"
                                          << "1.2.3"
                                          << "1.2.3.9" << false;
    QTest::newRow("2.0.0-beta > 1.9.9") << "2.0.0-beta"
                                        << "1.9.9"
                                        << "2.0.0-beta" << true;
    // The second pieces, 0 against 1, already make it older, so the 99 after them has no say.
    QTest::newRow("first difference decides") << "1.0.99"
                                              << "1.1.0"
                                              << "1.0.99" << false;
    // Blanks around a piece and a leading plus are accepted when it is read as a number, giving 1,
    // 2, 3 against 1, 2, 2. The version text itself keeps its blanks.
    QTest::newRow("blanks and a sign") << " 1 . +2 . 3 "
                                       << "1.2.2"
                                       << " 1 . +2 . 3 " << true;
    // Expects "not newer", which holds whether the piece is read as -1 (below 0) or as 0 (equal).
    QTest::newRow("negative piece") << "1.-1.0"
                                    << "1.0.0"
                                    << "1.-1.0" << false;
    // With "x" as 0 the tag equals 1.0.0, and equal is not newer.
    QTest::newRow("not a number counts 0") << "1.x.0"
                                           << "1.0.0"
                                           << "1.x.0" << false;
    // The first piece is about 10 to the power of 20, while a signed 64-bit number ends near 9.2
    // times 10 to the power of 18. It counts as 0 and so loses to 1, rather than wrapping round or
    // being capped at a large value.
    QTest::newRow("beyond 64 bits counts 0") << "99999999999999999999.0.0"
                                             << "1.0.0"
                                             << "99999999999999999999.0.0" << false;
    QTest::newRow("current has a 4th piece") << "1.2.3"
                                             << "1.2.3.1"
                                             << "1.2.3" << false;
}

void TestReleaseCheck::versions() {
    QFETCH(QString, tag);
    QFETCH(QString, current);
    QFETCH(QString, latest);
    QFETCH(bool, newer);

    // The tag is placed into the JSON unescaped, so a row's tag must not contain quotes or
    // backslashes. The marker gives an object with no tag_name at all, which is different from an
    // empty tag.
    const QByteArray body =
        tag == absent ? QByteArray("{}") : QByteArray(R"({"tag_name":")" + tag.toUtf8() + "\"}");
    const ReleaseAnswer answer = readReleaseFeed(body);
    // Has to come before the next lines, which dereference the optional. On failure it prints the
    // reader's own error text.
    QVERIFY2(answer.release, qPrintable(answer.error));
    QCOMPARE(answer.release->version, latest);
    // The release's version goes first and the running one second; swapping them would turn the
    // question round. The expected text can be used here because the line above has shown it
    // equals the one read.
    QCOMPARE(isNewerVersion(latest, current), newer);
}

// The rows fix the order of choice: the first asset whose name ends in ".zip" supplies the
// address, then the release page, then no address.
void TestReleaseCheck::downloadAddress_data() {
    QTest::addColumn<QByteArray>("feed");
    QTest::addColumn<QString>("address");

    // "App.ZIP" is passed over because the ending is compared with regard to case, so the third
    // asset wins and not the second.
    QTest::newRow("first .zip by exact ending")
        << QByteArray(R"({"html_url":"P","assets":[{"name":"notes.txt","browser_download_url":"N"},
            {"name":"App.ZIP","browser_download_url":"U"},{"name":"app-1.4.0.zip","browser_download_url":"Z"}]})")
        << "Z";
    QTest::newRow("a.zip before b.zip")
        << QByteArray(
               R"({"assets":[{"name":"a.zip","browser_download_url":"A"},{"name":"b.zip","browser_download_url":"B"}]})")
        << "A";
    QTest::newRow(".zip.sig is not a .zip")
        << QByteArray(
               R"({"assets":[{"name":"a.zip.sig","browser_download_url":"S"},{"name":"a.zip","browser_download_url":"A"}]})")
        << "A";
    // The first ZIP settles the matter even when it has no address: the answer falls back to the
    // page "P" and does not move on to b.zip's "B".
    QTest::newRow("zip without address: page")
        << QByteArray(
               R"({"html_url":"P","assets":[{"name":"a.zip"},{"name":"b.zip","browser_download_url":"B"}]})")
        << "P";
    // A null address is treated like a missing one. A value of another type, such as a list, makes
    // the whole feed fail, as malformedFeedsFail_data shows.
    QTest::newRow("zip with null address: page")
        << QByteArray(R"({"html_url":"P","assets":[{"name":"a.zip","browser_download_url":null}]})")
        << "P";
    // An asset without a name cannot match the ending, so its address "X" is ignored and the
    // search goes on.
    QTest::newRow("asset without name skipped")
        << QByteArray(
               R"({"assets":[{"browser_download_url":"X"},{"name":"a.zip","browser_download_url":"A"}]})")
        << "A";
    QTest::newRow("no zip: page")
        << QByteArray(
               R"({"html_url":"P","assets":[{"name":"notes.txt","browser_download_url":"N"}]})")
        << "P";
    QTest::newRow("empty assets: page") << QByteArray(R"({"html_url":"P","assets":[]})") << "P";
    QTest::newRow("no assets: page") << QByteArray(R"({"html_url":"P"})") << "P";
    QTest::newRow("null assets: page") << QByteArray(R"({"html_url":"P","assets":null})") << "P";
    // With neither a ZIP address nor a page the release still counts as read; just its address
    // stays unset.
    QTest::newRow("nothing at all") << QByteArray(R"({"assets":[{"name":"a.zip"}]})") << absent;
}

void TestReleaseCheck::downloadAddress() {
    QFETCH(QByteArray, feed);
    QFETCH(QString, address);

    const ReleaseAnswer answer = readReleaseFeed(feed);
    QVERIFY2(answer.release, qPrintable(answer.error));
    QCOMPARE(answer.release->address.value_or(absent), address);
}

// A field of the wrong type rejects the whole feed, even where the other fields would be usable.
// Fields that are left out are accepted, as the rows of downloadAddress_data show.
void TestReleaseCheck::malformedFeedsFail_data() {
    QTest::addColumn<QByteArray>("feed");

    QTest::newRow("empty") << QByteArray();
    QTest::newRow("not JSON") << QByteArray("<html>rate limited</html>");
    QTest::newRow("cut off") << QByteArray(R"({"tag_name":"v1.1.0","assets":[)");
    QTest::newRow("array") << QByteArray(R"([{"tag_name":"v1.1.0"}])");
    QTest::newRow("tag_name a number") << QByteArray(R"({"tag_name":1.1})");
    QTest::newRow("html_url an object") << QByteArray(R"({"tag_name":"1","html_url":{}})");
    // An object is refused here, while "assets":null is accepted and read as no assets.
    QTest::newRow("assets an object") << QByteArray(R"({"assets":{"name":"a.zip"}})");
    QTest::newRow("asset a text") << QByteArray(R"({"assets":["a.zip"]})");
    QTest::newRow("name a number") << QByteArray(R"({"assets":[{"name":7}]})");
    // The asset is the ZIP that would be chosen, so the wrong type sits in the very field that is
    // needed.
    QTest::newRow("address a list")
        << QByteArray(R"({"assets":[{"name":"a.zip","browser_download_url":["A"]}]})");
}

// A failed reading must give no release and a text saying why, since that text ends up in the
// user's notification.
void TestReleaseCheck::malformedFeedsFail() {
    QFETCH(QByteArray, feed);
    const ReleaseAnswer answer = readReleaseFeed(feed);
    QVERIFY(!answer.release);
    QVERIFY(!answer.error.isEmpty());
}

// The expected results are worked out for a running version of 1.0.0. Either a dialog or a message
// comes out of a check, or neither, but no row expects both.
void TestReleaseCheck::checkOutcomes_data() {
    QTest::addColumn<QByteArray>("feed");
    QTest::addColumn<QString>("latest");
    QTest::addColumn<QString>("dialogAddress"); // absent: no dialog
    QTest::addColumn<QStringList>("notifications");

    const QStringList none;
    const QStringList latestMessage{QStringLiteral("success: You are running the latest version!")};
    QTest::newRow("newer with zip: dialog only")
        << releaseJson("v1.1.0", "https://x/kavrel-admin-1.1.0.zip") << "1.1.0"
        << "https://x/kavrel-admin-1.1.0.zip" << none;
    QTest::newRow("newer without zip: release page")
        << QByteArray(R"({"tag_name":"v2.0.0","html_url":"https://x/page"})") << "2.0.0"
        << "https://x/page" << none;
    // The newer version is remembered, yet with no address to offer there is no dialog, and
    // "latest version" would be untrue, so no message appears either.
    QTest::newRow("newer without any address: nothing shown")
        << QByteArray(R"({"tag_name":"v2.0.0","assets":[]})") << "2.0.0" << absent << none;
    QTest::newRow("equal") << releaseJson("v1.0.0") << "1.0.0" << absent << latestMessage;
    QTest::newRow("older") << releaseJson("0.9.0") << "0.9.0" << absent << latestMessage;
    // The empty version counts as not newer, which gives the same message as an equal one. The
    // state then has a latest version that is the empty text, not none.
    QTest::newRow("no tag") << QByteArray(R"({"html_url":"https://x/page"})") << "" << absent
                            << latestMessage;
}

void TestReleaseCheck::checkOutcomes() {
    QFETCH(QByteArray, feed);
    QFETCH(QString, latest);
    QFETCH(QString, dialogAddress);
    QFETCH(QStringList, notifications);

    HttpsServer server;
    server.plain.on("GET", feedPath.toUtf8(), Reply::json(feed));
    Dashboard d(feedSettings(server));
    QVERIFY(d.check());
    QVERIFY(deliverQueued()); // what the check's end queued has been shown

    QCOMPARE(d.latest(), latest);
    QCOMPARE(d.notifications(), notifications);
    if (dialogAddress == absent) {
        QCOMPARE(d.dialogs.size(), 0);
    } else {
        QCOMPARE(d.dialogs.size(), 1);
        // The dialog signal carries the version first and the address to download second.
        QCOMPARE(d.dialogs.at(0).at(0).toString(), latest);
        QCOMPARE(d.dialogs.at(0).at(1).toString(), dialogAddress);
    }
    // The expected flag is derived from the version text and has no column of its own, so a new
    // row with another newer version must be added to this condition as well.
    QCOMPARE(d.state.isLatestVersionNewer(), latest == u"1.1.0" || latest == u"2.0.0");

    // One plain GET at the exact path, with the client's own User-Agent.
    QCOMPARE(server.plain.requests().size(), 1);
    const Request& request = server.plain.requests().constFirst();
    QCOMPARE(request.method, QByteArray("GET"));
    QCOMPARE(request.target, feedPath.toUtf8());
    QVERIFY(request.headers.contains("user-agent"));
}

// "kind" picks the branch in checkFailures that sets up the fault. A message ending in "…" is
// compared as a prefix, because the rest is the network library's own wording.
void TestReleaseCheck::checkFailures_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message"); // ending in "…": a prefix

    QTest::newRow("403") << "403"
                         << "Failed to check for updates: Exception: Failed to fetch releases: 403";
    QTest::newRow("404") << "404"
                         << "Failed to check for updates: Exception: Failed to fetch releases: 404";
    // Success codes other than 200 are failures too, even though a body came with the answer.
    QTest::newRow("201 is not 200")
        << "201"
        << "Failed to check for updates: Exception: Failed to fetch releases: 201";
    QTest::newRow("bad JSON")
        << "bad json"
        << "Failed to check for updates: The release feed's answer is not a JSON object";
    QTest::newRow("wrong type")
        << "wrong type"
        << "Failed to check for updates: The release feed's tag_name is not a text";
    QTest::newRow("never answers") << "hang"
                                   << "Failed to check for updates: Timed out after 2000 ms";
    // The answer comes after 3000 ms against a deadline of 2000 ms, so it must not be taken even
    // though it is valid and names a newer version.
    QTest::newRow("answers too late") << "late"
                                      << "Failed to check for updates: Timed out after 2000 ms";
    QTest::newRow("refused") << "refused"
                             << "Failed to check for updates: Connection refused";
    QTest::newRow("drops the connection") << "close"
                                          << "Failed to check for updates: …";
    QTest::newRow("certificate not trusted")
        << "untrusted"
        << "Failed to check for updates: SSL handshake failed…";
    // The port accepts the TCP connection but does not speak TLS, so there is no refusal to report
    // and the deadline ends the attempt.
    QTest::newRow("no TLS: the handshake never ends")
        << "plain"
        << "Failed to check for updates: Timed out after 2000 ms";
    QTest::newRow("redirect to plain HTTP") << "downgrade"
                                            << "Failed to check for updates: …";
    // One redirect more than the five that redirectsWithinTheLimitAreFollowed shows being
    // followed.
    QTest::newRow("6 redirects") << "redirects"
                                 << "Failed to check for updates: …";
}

void TestReleaseCheck::checkFailures() {
    QFETCH(QString, kind);
    QFETCH(QString, message);

    HttpsServer server;
    FixtureServer plainHttp; // where a downgrade would land
    const ReservedPort refused;
    plainHttp.on("GET", "/latest", Reply::json(releaseJson("v9.0.0")));
    BuiltInSettings settings = feedSettings(server);
    const QByteArray path = feedPath.toUtf8();

    if (kind.front().isDigit())
        server.plain.on("GET", path, Reply::json(R"({"message":"denied"})", kind.toInt()));
    else if (kind == u"bad json")
        server.plain.on("GET", path, Reply::json("{\"tag_name\":"));
    else if (kind == u"wrong type")
        server.plain.on("GET", path, Reply::json(R"({"tag_name":110})"));
    else if (kind == u"hang")
        server.plain.on("GET", path, Reply::hanging());
    else if (kind == u"late")
        server.plain.on("GET", path, delayed(Reply::json(releaseJson("v9.0.0")), 3000ms));
    else if (kind == u"refused")
        settings.releaseHost = QStringLiteral("127.0.0.1:%1").arg(refused.port());
    else if (kind == u"close")
        server.plain.on("GET", path, Reply::closing());
    else if (kind == u"untrusted")
        settings.extraCaFile.clear();
    else if (kind == u"plain")
        settings.releaseHost = QStringLiteral("127.0.0.1:%1").arg(plainHttp.port());
    else if (kind == u"downgrade")
        server.plain.on("GET", path, redirectTo(plainHttp.baseUrl() + u"/latest"_s));
    else if (kind == u"redirects")
        for (int hop = 0; hop < 6; ++hop)
            server.plain.on("GET", hop == 0 ? path : "/hop" + QByteArray::number(hop),
                            redirectTo(server.url(u"/hop"_s + QString::number(hop + 1))));
    server.plain.on("GET", "/hop6", Reply::json(releaseJson("v9.0.0")));

    Dashboard d(settings, roomyTimings());
    QVERIFY(d.check());
    QVERIFY(deliverQueued()); // what the check's end queued has been shown

    QCOMPARE(d.notes.size(), 1);
    QCOMPARE(d.notes.at(0).at(0).value<Kind>(), Kind::Error);
    const QString shown = d.notes.at(0).at(1).toString();
    if (message.endsWith(u'…')) // the client's own words, but not a time-out in disguise
        QVERIFY2(shown.startsWith(message.chopped(1)) && shown.size() > message.size() &&
                     !shown.contains(u"Timed out"_s),
                 qPrintable(shown));
    else
        QCOMPARE(shown, message);
    QCOMPARE(d.latest(), absent);
    QVERIFY(!d.state.isCheckingUpdates());
    QCOMPARE(d.dialogs.size(), 0);
    QCOMPARE(plainHttp.count("GET", "/latest"), 0);
    QCOMPARE(server.plain.count("GET", "/hop6"), 0);
}

// What a TLS backend that stops short of the extra CA (Windows') leaves to the built-in CA:
// the server's chain checked by libcrypto against that CA alone, for the host asked.
void TestReleaseCheck::extraCaJudgesTheChain_data() {
    QTest::addColumn<QString>("certificate"); // the chain the server sends
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("caFile");
    QTest::addColumn<bool>("trusted");

    const QString server = devTrustFile(u"server.pem"_s);
    const QString ca = devTrustFile(u"ca.pem"_s);
    QTest::newRow("the simulator's certificate") << server << "127.0.0.1" << ca << true;
    QTest::newRow("the CA built in")
        << server << "127.0.0.1" << builtInSettings().extraCaFile << true;
    QTest::newRow("another address") << server << "127.0.0.2" << ca << false;
    QTest::newRow("a name it does not hold") << server << "localhost" << ca << false;
    QTest::newRow("no host") << server << "" << ca << false;
    QTest::newRow("a CA that did not sign it") << ca << "127.0.0.1" << server << false;
    QTest::newRow("the CA as the server's own") << ca << "127.0.0.1" << ca << false;
    QTest::newRow("no CA file") << server << "127.0.0.1" << devTrustFile(u"none.pem"_s) << false;
    QTest::newRow("a CA file without a certificate")
        << server << "127.0.0.1" << devTrustFile(u"server.key"_s) << false;
    QTest::newRow("no chain") << ""
                              << "127.0.0.1" << ca << false;
}

void TestReleaseCheck::extraCaJudgesTheChain() {
    QFETCH(QString, certificate);
    QFETCH(QString, host);
    QFETCH(QString, caFile);
    QFETCH(bool, trusted);

    const QList<QSslCertificate> chain =
        certificate.isEmpty() ? QList<QSslCertificate>() : QSslCertificate::fromPath(certificate);
    QCOMPARE(chainLeadsTo(chain, host, caFile), trusted);
}

void TestReleaseCheck::onlyAnUntrustedRootIsOverruled_data() {
    QTest::addColumn<QList<QSslError::SslError>>("errors");
    QTest::addColumn<bool>("overruled");

    using E = QSslError;
    QTest::newRow("issuer not found") << QList{E::UnableToGetLocalIssuerCertificate} << true;
    QTest::newRow("untrusted, self-signed in the chain")
        << QList{E::CertificateUntrusted, E::SelfSignedCertificateInChain} << true;
    QTest::newRow("another name") << QList{E::HostNameMismatch} << false;
    QTest::newRow("untrusted and expired")
        << QList{E::UnableToGetIssuerCertificate, E::CertificateExpired} << false;
    QTest::newRow("revoked") << QList{E::CertificateRevoked} << false;
    QTest::newRow("none") << QList<E::SslError>{} << false;
}

void TestReleaseCheck::onlyAnUntrustedRootIsOverruled() {
    QFETCH(QList<QSslError::SslError>, errors);
    QFETCH(bool, overruled);

    QList<QSslError> reported;
    for (const QSslError::SslError error : errors)
        reported << QSslError(error);
    QCOMPARE(onlyUntrustedRoot(reported), overruled);
}

// Redirects from the feed path through /hop1 to /hop4 and on to /hop5 make five hops, and the
// sixth request gets the release.
void TestReleaseCheck::redirectsWithinTheLimitAreFollowed() {
    HttpsServer server;
    const QByteArray path = feedPath.toUtf8();
    for (int hop = 0; hop < 5; ++hop)
        server.plain.on("GET", hop == 0 ? path : "/hop" + QByteArray::number(hop),
                        redirectTo(server.url(u"/hop"_s + QString::number(hop + 1))));
    server.plain.on("GET", "/hop5", Reply::json(releaseJson("v1.1.0")));
    Dashboard d(feedSettings(server), roomyTimings());
    QVERIFY(d.check());
    QCOMPARE(d.notifications(), QStringList());
    QCOMPARE(d.latest(), QStringLiteral("1.1.0"));
    QCOMPARE(d.dialogs.size(), 1);
}

void TestReleaseCheck::checkHidesTheLatestVersionWhileRunning() {
    HttpsServer server;
    server.plain.on("GET", feedPath.toUtf8(), Reply::json(releaseJson("v1.0.0")));
    Dashboard d(feedSettings(server));
    // A first successful check is needed so that there is a version to hide when the second one
    // starts.
    QVERIFY(d.check());
    QCOMPARE(d.latest(), QStringLiteral("1.0.0"));

    // Registering the same path again replaces the reply, so the next check stays open until its
    // deadline.
    server.plain.on("GET", feedPath.toUtf8(), Reply::hanging());
    QSignalSpy repaints(&d.state, &AdminDashboardState::repainted);
    d.state.checkForUpdates();
    QVERIFY(d.state.isCheckingUpdates());
    // The old version must be gone as soon as the call returns, before the event loop has run.
    QCOMPARE(d.latest(), absent);
    // wait() counts signals that arrive from now on, so this needs a repaint delivered through the
    // event loop while the check is still out.
    QVERIFY(repaints.wait(1000));
    QVERIFY(d.state.isCheckingUpdates() && !d.state.hasLatestVersion());

    QVERIFY(QTest::qWaitFor([&] { return !d.state.isCheckingUpdates(); }, 3000));
    QCOMPARE(d.latest(), absent); // a failed check leaves none
}

// Starts a second check while the first is still waiting for its answer; the 100 ms delay keeps
// them overlapping. Neither replaces the other: both requests go out and both open a dialog. The
// last wait is therefore for two dialogs and not for the checking flag.
void TestReleaseCheck::eachNewerResultOpensItsOwnDialog() {
    HttpsServer server;
    server.plain.on("GET", feedPath.toUtf8(), delayed(Reply::json(releaseJson("v1.1.0")), 100ms));
    Dashboard d(feedSettings(server));
    d.state.checkForUpdates();
    QVERIFY(d.check());
    QVERIFY(QTest::qWaitFor([&] { return d.dialogs.size() == 2; }, 3000));
    QCOMPARE(server.plain.requests().size(), 2);
}

void TestReleaseCheck::lateAnswerAfterDisposeChangesNothing() {
    HttpsServer server;
    server.plain.on("GET", feedPath.toUtf8(), delayed(Reply::json(releaseJson("v1.1.0")), 200ms));
    {
        Dashboard d(feedSettings(server));
        d.state.checkForUpdates();
        // Disposes while the request is out. The answer needs 200 ms, so it arrives at a state
        // that is already disposed but not yet destroyed.
        d.state.dispose();
        QTRY_VERIFY(!requestsInFlight(d.state)); // the late answer is in
        QVERIFY(deliverQueued());                // and whatever it set off has run
        QCOMPARE(d.notes.size(), 0);
        QCOMPARE(d.dialogs.size(), 0);
        QCOMPARE(d.latest(), absent);
        // and destroyed with a second check still waiting: nothing is left suspended
        server.plain.on("GET", feedPath.toUtf8(), Reply::hanging());
        // This check gets no answer, so it is still suspended when the closing brace destroys the
        // state.
        d.state.checkForUpdates();
    }
    QVERIFY(deliverQueued()); // what the destruction left queued runs without a crash
}

void TestReleaseCheck::firstCheckRunsAfterThreeSeconds() {
    HttpsServer server;
    server.plain.on("GET", feedPath.toUtf8(), Reply::json(releaseJson("v1.0.0")));
    // Uses the default timings, not the shortened ones, because the real delay of three seconds is
    // what is being tested.
    Dashboard d(feedSettings(server), Timings{});
    d.state.initState();
    QTest::qWait(2700); // a fixed wait is the assertion: no check before three seconds
    QCOMPARE(server.plain.requests().size(), 0);
    // Between 2.7 and 4.7 seconds after the start the check must have run and reported its result,
    // which puts the three-second mark well inside the window.
    QVERIFY(QTest::qWaitFor([&] { return d.notes.size() == 1; }, 2000));
    QCOMPARE(d.notifications(), QStringList{"success: You are running the latest version!"});
    QCOMPARE(server.plain.requests().size(), 1);
}

void TestReleaseCheck::closingBeforeTheFirstCheckSkipsIt() {
    HttpsServer server;
    server.plain.on("GET", feedPath.toUtf8(), Reply::json(releaseJson("v1.0.0")));
    Timings timings = fastTimings();
    // Shorter than the wait below, so that a periodic check surviving the dispose would also show
    // up as a request.
    timings.updateCheckPeriod = 300ms;
    Dashboard d(feedSettings(server), timings);
    d.state.initState();
    QTest::qWait(100); // partway to the first check
    d.state.dispose();
    // A fixed wait is the assertion: the first check and one period after it would be out.
    QTest::qWait(800);
    QCOMPARE(server.plain.requests().size(), 0);
    QCOMPARE(d.notes.size(), 0);
}

void TestReleaseCheck::periodicChecksStopWithDispose() {
    HttpsServer server;
    server.plain.on("GET", feedPath.toUtf8(), Reply::json(releaseJson("v1.1.0")));
    Timings timings = fastTimings();
    // Puts the first check beyond the end of the test, so the dialogs counted below can come from
    // the periodic timer alone. It also shows that the period does not wait for the first check.
    timings.firstUpdateCheck = 10s;
    timings.updateCheckPeriod = 250ms;
    Dashboard d(feedSettings(server), timings);
    d.state.initState();
    // Every tick runs a whole check: each finds the newer release and asks for its dialog.
    QVERIFY(QTest::qWaitFor([&] { return d.dialogs.size() >= 3; }, 3000));
    d.state.dispose();
    QTRY_VERIFY(!requestsInFlight(d.state)); // those out at the dispose have landed
    // Counted after the open requests have ended. A request sent just before the dispose could
    // otherwise reach the server later and look like a new check.
    const qsizetype requests = server.plain.requests().size();
    // Two periods, here 500 ms, in which a timer still running would have fired at least once.
    QTest::qWait(int(2 * timings.updateCheckPeriod.count())); // a fixed wait is the assertion
    QCOMPARE(server.plain.requests().size(), requests);
}

void TestReleaseCheck::aBuildWithoutUpdatesNeverAsksTheFeed() {
    HttpsServer server;
    server.plain.on("GET", feedPath.toUtf8(), Reply::json(releaseJson("v2.0.0")));
    Timings timings = fastTimings();
    timings.firstUpdateCheck = 10ms;
    timings.updateCheckPeriod = 100ms;
    BuiltInSettings settings = feedSettings(server);
    settings.releaseChecks = false;
    Dashboard d(settings, timings);
    QVERIFY(!d.state.updatesEnabled());
    d.state.initState();
    d.state.checkForUpdates(); // what the card's button would start
    QVERIFY(!d.state.isCheckingUpdates());
    QVERIFY(!requestsInFlight(d.state));
    // A fixed wait is the assertion: the first check and five periods would be out by now.
    QTest::qWait(600);
    QCOMPARE(server.plain.requests().size(), 0);
    QCOMPARE(d.notifications(), QStringList{});
    QCOMPARE(d.dialogs.size(), 0);
    QCOMPARE(d.latest(), absent);
}

// An empty message means that no notification may appear at all. "exits" says whether the
// application is expected to end itself afterwards.
void TestReleaseCheck::updateRunEndings_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("exits");

    QTest::newRow("handed over") << "ok"
                                 << "success: Update starting... App will restart." << true;
    QTest::newRow("signature does not match")
        << "tampered"
        << "error: Update failed: Exception: Update installation failed" << false;
    QTest::newRow("release page instead of a ZIP")
        << "page"
        << "error: Update failed: Exception: Update installation failed" << false;
    QTest::newRow("redirect to plain HTTP")
        << "downgrade"
        << "error: Update failed: Exception: Update installation failed" << false;
    QTest::newRow("updater does not start")
        << "no start"
        << "error: Update failed: Exception: Update installation failed" << false;
    QTest::newRow("dashboard closed meanwhile") << "closed"
                                                << "" << false;
}

void TestReleaseCheck::updateRunEndings() {
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QFETCH(bool, exits);

    const SignedRelease release = signedRelease({{QStringLiteral("kavrel-admin"), "new build"}});
    HttpsServer server;
    QByteArray zip = release.zip;
    // Flips the lowest bit of the middle byte, for example 0x50 to 0x51. The length stays the same
    // and the signature is still the one made for the unchanged ZIP, so the two no longer match.
    if (kind == u"tampered")
        zip[zip.size() / 2] = char(zip.at(zip.size() / 2) ^ 1);
    // Reply::json serves here simply as a way to send given bytes with a good status. The
    // signature is expected at the ZIP's address with ".sig" added.
    server.plain.on("GET", "/app.zip", Reply::json(zip));
    server.plain.on("GET", "/app.zip.sig", Reply::json(release.signature));
    server.plain.on("GET", "/page", Reply::json("<html>release page</html>"));
    // The 300 ms delay leaves time to dispose the state while the download is still running.
    server.plain.on("GET", "/slow.zip", delayed(Reply::json(zip), 300ms));
    server.plain.on("GET", "/slow.zip.sig", Reply::json(release.signature));
    FixtureServer plainHttp; // where a downgrade would land; it must never be asked
    plainHttp.on("GET", "/app.zip", Reply::json(zip));
    // The signature for this address is genuine and comes over HTTPS, and the ZIP behind the
    // redirect is genuine too, so the step down to plain HTTP is the one thing that can make this
    // run fail.
    server.plain.on("GET", "/moved.zip", redirectTo(plainHttp.baseUrl() + u"/app.zip"_s));
    server.plain.on("GET", "/moved.zip.sig", Reply::json(release.signature));

    QTemporaryDir temp;
    Timings timings = fastTimings();
    // Long enough to observe the notification and the started updater while the exit is still to
    // come.
    timings.exitDelay = 300ms;
    const BuiltInSettings settings = feedSettings(server);
    // These records are filled by callbacks that hold references to them, so they are declared
    // before the Dashboard and outlive it.
    QStringList started;
    QList<int> exitCodes;
    UpdateEnvironment update = UpdateEnvironment::forThisProcess(settings);
    update.tempDir = temp.path();
    update.executablePath = temp.filePath(QStringLiteral("app/kavrel-admin"));
    // Records the command instead of starting a program. The returned text is the error: an empty
    // one means the updater has started.
    update.startDetached = [&](const QString& program, const QStringList& arguments) {
        started.append(program + u' ' + arguments.join(u' '));
        return kind == u"no start" ? QStringLiteral("cannot start") : QString();
    };
    ProcessServices services;
    // Replaces the real exit, which would end the test process along with it.
    services.exitProcess = [&](int code) { exitCodes.append(code); };
    services.updateEnvironment = update;
    Dashboard d(settings, timings, services);

    // Kinds that are not listed here use /app.zip: the good run, the tampered ZIP and the updater
    // that does not start.
    const QHash<QString, QString> paths{
        {u"page"_s, u"/page"_s}, {u"closed"_s, u"/slow.zip"_s}, {u"downgrade"_s, u"/moved.zip"_s}};
    const QString address = server.url(paths.value(kind, u"/app.zip"_s));
    server.plain.on("GET", feedPath.toUtf8(), Reply::json(releaseJson("v2.0.0", address)));
    QVERIFY(d.check()); // offers 2.0.0 at the address: what "Download" accepts
    QCOMPARE(d.dialogs.size(), 1);
    QCOMPARE(d.dialogs.at(0).at(1).toString(), address);
    d.state.downloadUpdate(address);
    if (kind == u"closed") {
        // Waits until the server has seen the request, so the dispose falls into the download and
        // not before it.
        QTRY_COMPARE(server.plain.count("GET", "/slow.zip"), 1);
        d.state.dispose();
    }
    // With no notification to wait for, the end of the run has to be seen from the open requests
    // and the queued work instead.
    if (message.isEmpty()) {
        QTRY_VERIFY(!requestsInFlight(d.state)); // the download has ended
        QVERIFY(deliverQueued());                // and its end has been handled
    } else
        QVERIFY(QTest::qWaitFor([&] { return !d.notes.isEmpty(); }, 5000));
    QCOMPARE(d.notifications(), message.isEmpty() ? QStringList() : QStringList{message});
    if (exits) {
        QCOMPARE(started.size(), 1);
        // The notification comes first and the exit later, so the user can read that the
        // application will restart.
        QVERIFY(exitCodes.isEmpty()); // not before the exit delay
        QVERIFY(QTest::qWaitFor([&] { return !exitCodes.isEmpty(); }, 2000));
        QCOMPARE(exitCodes, QList<int>{0});
    } else {
        // Twice the exit delay of 300 ms.
        QTest::qWait(600); // a fixed wait is the assertion: an exit would have come by now
        QVERIFY(exitCodes.isEmpty());
    }
    QCOMPARE(plainHttp.count("GET", "/app.zip"), 0);
}

void TestReleaseCheck::twoDownloadsAreOneUpdate_data() {
    // False signs the same ZIP for 1.5.0 while the feed offers 2.0.0. The signature is then
    // genuine but made for another version, and the update must fail.
    QTest::addColumn<bool>("signedForTheOffer");
    QTest::addColumn<QString>("notification");
    QTest::newRow("hands over") << true << "success: Update starting... App will restart.";
    QTest::newRow("fails") << false
                           << "error: Update failed: Exception: Update installation failed";
}

void TestReleaseCheck::twoDownloadsAreOneUpdate() {
    QFETCH(bool, signedForTheOffer);
    QFETCH(QString, notification);

    const SignedRelease release = signedRelease({{QStringLiteral("kavrel-admin"), "new"}},
                                                signedForTheOffer ? u"2.0.0"_s : u"1.5.0"_s);
    HttpsServer server;
    server.plain.on("GET", "/app.zip", Reply::json(release.zip));
    server.plain.on("GET", "/app.zip.sig", Reply::json(release.signature));
    const QString address = server.url(u"/app.zip"_s);
    server.plain.on("GET", feedPath.toUtf8(), Reply::json(releaseJson("v2.0.0", address)));

    QTemporaryDir temp;
    const BuiltInSettings settings = feedSettings(server);
    int started = 0;
    QList<int> exitCodes;
    UpdateEnvironment update = UpdateEnvironment::forThisProcess(settings);
    update.tempDir = temp.path();
    update.executablePath = temp.filePath(QStringLiteral("app/kavrel-admin"));
    update.startDetached = [&](const QString&, const QStringList&) {
        ++started;
        return QString();
    };
    ProcessServices services;
    services.exitProcess = [&](int code) { exitCodes.append(code); };
    services.updateEnvironment = update;
    Dashboard d(settings, fastTimings(), services);
    QVERIFY(d.check());
    QCOMPARE(d.dialogs.size(), 1);

    // No event loop runs between the two calls, so the second one certainly finds the first still
    // under way.
    d.state.downloadUpdate(address);
    d.state.downloadUpdate(address);
    // Retries until one notification is there; the exact comparison further down, after everything
    // has settled, shows that no second one followed.
    QTRY_COMPARE(d.notes.size(), 1);
    if (signedForTheOffer)
        QTRY_COMPARE(exitCodes, QList<int>{0}); // after the exit delay
    // A second download would be out from the moment the first ended.
    QVERIFY(deliverQueued());
    QTRY_VERIFY(!requestsInFlight(d.state));
    QCOMPARE(d.notifications(), QStringList{notification});
    QCOMPARE(server.plain.count("GET", "/app.zip"), 1);
    // In the failing case the updater must not have been started at all, not merely have had its
    // result ignored.
    QCOMPARE(started, signedForTheOffer ? 1 : 0);
    QCOMPARE(exitCodes, signedForTheOffer ? QList<int>{0} : QList<int>());
    // A successful run ends with the application's exit, so there is no further attempt to test.
    if (signedForTheOffer)
        return;
    // After a failure the update can be tried again.
    d.state.downloadUpdate(address);
    QTRY_COMPARE(d.notes.size(), 2);
    // The count of two shows that the retry downloads the ZIP afresh and does not join or reuse
    // the failed run.
    QCOMPARE(server.plain.count("GET", "/app.zip"), 2);
}

// Runs the tests on a QCoreApplication, so an event loop is available for timers and network
// without needing a display.
QTEST_GUILESS_MAIN(TestReleaseCheck)
#include "test_release_check.moc"

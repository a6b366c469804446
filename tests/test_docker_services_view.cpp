// The Docker Containers and Services Control cards as a user sees them: their body in
// each state, the rows and their buttons, and the two logs dialogs, also from the keyboard.
#include "fixture_server.h"
#include "support/fixture_connection.h"
#include "support/test_env.h"
#include "support/view_harness.h"

#include <QApplication>
#include <QPointer>
#include <QSignalSpy>
#include <QtQml/qqmlextensionplugin.h>

// References the plugin class, so the linker keeps a statically linked QML module that no C++ code
// here calls. It stands outside all namespaces because the macro declares symbols of the plugin at
// global scope.
Q_IMPORT_QML_PLUGIN(KavrelPlugin)

using namespace kavrel;
using namespace kavrel::test;
using namespace kavrel::fixture;
using namespace Qt::StringLiterals;
using nlohmann::json;

namespace {

// Expected colours, compared exactly with the color property of the QML items: green marks a
// running container or an active service. Grey is for the stopped ones, the card messages and the
// secondary text lines.
const QColor green("#2E7D32");
const QColor grey("#747474");

// One element of the containers list as the fixture sends it. The id ends up in request paths such
// as /docker/c1/stop, the name in the row title and the dialog heading, so tests give them
// different values. Image and status are fixed, so an exited container still reads "Up 5 minutes".
json container(const char* id, const char* name, const char* state = "running") {
    return {{"id", id},
            {"name", name},
            {"image", "nginx:1.25"},
            {"state", state},
            {"status", "Up 5 minutes"}};
}

// Services carry no id: the name is the title and also the path segment of an action, where it is
// percent-encoded.
json service(const char* name, bool active, bool enabled) {
    return {{"name", name}, {"active", active}, {"enabled", enabled}};
}

// The action buttons a row shows, by name, in order.
QStringList buttonsOf(QQuickItem* row) {
    // isVisible() is the effective visibility, so a button inside a hidden parent is left out as
    // well. A name that is not in the tree is skipped without a complaint.
    QStringList names;
    // The result follows this list, not the positions on screen, so expected lists must use the
    // order start, stop, restart, logs. Cutting six characters drops the word "Button":
    // "restartButton" becomes "restart".
    for (const char* name : {"startButton", "stopButton", "restartButton", "logsButton"})
        if (QQuickItem* button = ViewHarness::findInTree(row, QString::fromLatin1(name));
            button && button->isVisible())
            names.append(QString::fromLatin1(name).chopped(6));
    return names;
}

// Periodic checks that come round only after a test, and room for a test to look at a
// read or an action while the fixture holds its answer.
Timings pageTimings() {
    // The later assignments override the fast values. A list read left hanging must stay in its
    // loading state while a test inspects the page, hence 5 s. An unanswered action has to end
    // within the 5 s that the busy row test waits for it, hence 2 s.
    Timings timings = withoutPeriodicChecks(fastTimings());
    timings.read = std::chrono::seconds(5);
    timings.command = std::chrono::seconds(2);
    return timings;
}

// Wraps the elements in the object the list endpoints answer with. An empty list gives
// {"services":[]}, a successful read of nothing, which the cards show differently from a failed
// read.
QByteArray listBody(const char* member, const QList<json>& elements) {
    // A default json value is null, so without this an empty list would be sent as null instead of
    // [].
    json list = json::array();
    for (const json& element : elements)
        list.push_back(element);
    // The inner pair begins with a string, so nlohmann reads the braces as an object with one
    // member, {"containers":[...]}, and not as a nested array.
    return QByteArray::fromStdString(json{{member, list}}.dump());
}

// The page with the cards showing: connected to the fixture. The requests of the
// connect and of show() are not kept: those a test sees are the ones it caused.
struct Page {
    // Trouble while setting up is only warned about, because QVERIFY would leave just this
    // constructor and the test would run on regardless. When a test fails in its first checks,
    // look for these warnings first.
    Page() : state(loopbackSettings(brain.baseUrl()), pageTimings()), view(state) {
        view.window()->show();
        if (!QTest::qWaitForWindowExposed(view.window()))
            qWarning("window not exposed");
        // Rows and buttons belong to cards that exist while the dashboard is connected, so the
        // connection has to stand before show() fills the lists.
        if (!connectUnrecorded(brain, state))
            qWarning("not connected");
    }
    // Both lists as a poll leaves them: absent ones failed to read.
    void show(std::optional<QList<json>> containers, std::optional<QList<json>> services) {
        // The replies are set before the fetches start and stay in place afterwards, so a later
        // poll of the same path gets the same list again until hold() or another on() replaces the
        // reply.
        brain.on("GET", "/docker/containers",
                 containers ? Reply::json(listBody("containers", *containers))
                            : Reply::withStatus(500));
        brain.on("GET", "/services/list",
                 services ? Reply::json(listBody("services", *services)) : Reply::withStatus(500));
        // Both reads run inside unrecorded(), so the fixture's counts start from zero for the
        // test. That is why one later poll of the containers is expected to count as 1 and opening
        // service logs as no request at all.
        const bool shown = unrecorded(brain, state, [&] {
            state._fetchContainers();
            state._fetchServices();
        });
        if (!shown)
            qWarning("the lists did not come");
    }
    // A new read of the list at `path` that the fixture leaves unanswered.
    void hold(const QByteArray& path) {
        // The reply is swapped before the fetch, else the new read would get the list from show().
        // The list read earlier stays in the state, which gives the "while loading" cases their
        // rows or their empty message.
        brain.on("GET", path, Reply::hanging());
        // The prefix chooses the fetch: a path that does not start with /docker reads the
        // services.
        path.startsWith("/docker") ? state._fetchContainers() : state._fetchServices();
        view.waitForRepaint();
    }
    // Searches the whole window, not one card, so the row name has to tell containers from
    // services. Callers index the result with value(i), which gives a null pointer past the end,
    // and check that before use.
    QList<QQuickItem*> rows(const char* name) const {
        return ViewHarness::findAllInTree(view.window()->contentItem(), QString::fromLatin1(name));
    }
    // Works like a keyboard user: focus arrives with the Tab reason, then the key goes to the
    // window, which hands it to the item with focus. It does not prove that Tab can reach the
    // button, as the focus is forced.
    void press(QQuickItem* button, Qt::Key key = Qt::Key_Space) {
        button->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(view.window(), key);
    }

    // The order of these members matters. The state takes its address from the running fixture and
    // the view is built on the state, so they are constructed in this order and destroyed in
    // reverse, the view first.
    FixtureServer brain;
    AdminDashboardState state;
    ViewHarness view;
};

} // namespace

// Qt Test runs the slot ending in _data first and then the slot of the same name once per row of
// that table. Each test builds its own Page, so no list, dialog or recorded request carries over
// from one row to the next.
class TestDockerServicesView : public QObject {
    Q_OBJECT

private slots:
    void cardBodies_data();
    void cardBodies();
    void containerRows_data();
    void containerRows();
    void serviceRows_data();
    void serviceRows();
    void busyRowsShowASpinnerInsteadOfButtons();
    void buttonsWorkFromTheKeyboard_data();
    void buttonsWorkFromTheKeyboard();
    void containerLogsDialog_data();
    void containerLogsDialog();
    void eachLogsAnswerOpensItsOwnDialog();
    void serviceLogsDialog();
    void logsDialogsStayOpenThroughAConnectionLoss_data();
    void logsDialogsStayOpenThroughAConnectionLoss();
    void anUnrelatedRepaintKeepsRowsAndFocus();
};

// Six states for each of the two cards. The rule behind the table: the large spinner appears when
// a read is running and there is no list, while a list already read, even an empty one, stays on
// show during a new read.
void TestDockerServicesView::cardBodies_data() {
    QTest::addColumn<QString>("card"); // docker or services
    QTest::addColumn<bool>("loading");
    QTest::addColumn<QString>("list");  // absent, empty or rows
    QTest::addColumn<QString>("shown"); // LoadingSpinner, Message or Rows
    QTest::addColumn<QString>("message");

    for (const QString& card : {u"docker"_s, u"services"_s}) {
        const bool docker = card == u"docker";
        const QString unavailable = docker ? "Docker not available" : "Services not available";
        const QString empty = docker ? "No containers found" : "No services found";
        // addRow formats its tag like printf, giving for example "docker failed", so the rows of
        // the two cards keep distinct names. The returned reference takes the column values in the
        // order declared above.
        const auto row = [&](const char* what) -> QTestData& {
            return QTest::addRow("%s %s", qPrintable(card), what);
        };
        row("loading, no list") << card << true << "absent"
                                << "LoadingSpinner"
                                << "";
        row("failed") << card << false << "absent"
                      << "Message" << unavailable;
        row("empty") << card << false << "empty"
                     << "Message" << empty;
        // An empty list is still an answer: the message stays and the large spinner does not
        // replace it, unlike in the row where the list is absent.
        row("empty while loading") << card << true << "empty"
                                   << "Message" << empty;
        row("rows") << card << false << "rows"
                    << "Rows"
                    << "";
        row("rows while loading") << card << true << "rows"
                                  << "Rows"
                                  << "";
    }
}

// Brings one card into the wanted state and leaves the other failed. The names of the items are
// built from the card name and the part, for example "docker" + "LoadingSpinner".
void TestDockerServicesView::cardBodies() {
    QFETCH(QString, card);
    QFETCH(bool, loading);
    QFETCH(QString, list);
    QFETCH(QString, shown);
    QFETCH(QString, message);

    Page page;
    const bool docker = card == u"docker";
    std::optional<QList<json>> elements;
    // With "absent" the optional stays empty, which show() turns into a failed read, while this
    // sets a list that exists but holds nothing.
    if (list == u"empty")
        elements = QList<json>{};
    if (list == u"rows")
        elements = docker ? QList<json>{container("c1", "web"), container("c2", "db")}
                          : QList<json>{service("nginx", true, true), service("ssh", false, false)};
    docker ? page.show(elements, std::nullopt) : page.show(std::nullopt, elements);
    // Loading begins only after show() has settled the list. For "loading, no list" the first read
    // fails with 500, and the second one, which hangs, then puts the spinner where the message
    // was.
    if (loading)
        page.hold(docker ? "/docker/containers" : "/services/list");
    // Confirms that the state is as the row demands before the items are judged, so a wrong
    // picture below points to the view and not to the set-up.
    QCOMPARE(docker ? page.state.isLoadingContainers() : page.state.isLoadingServices(), loading);

    // All three parts must exist in the tree even when hidden, and exactly the one named in the
    // row may be visible.
    for (const QString& part : {u"LoadingSpinner"_s, u"Message"_s, u"Rows"_s}) {
        QQuickItem* item = page.view.find(card + part);
        QVERIFY2(item, qPrintable(part));
        QCOMPARE(item->isVisible(), part == shown);
    }
    // Spinners run only while they are shown.
    QQuickItem* large = page.view.find(card + u"LoadingSpinner"_s);
    QCOMPARE(large->property("running").toBool(), shown == u"LoadingSpinner");
    QQuickItem* small = page.view.find(card + u"HeaderSpinner"_s);
    // The small spinner in the header follows the loading flag alone. With rows on show it is the
    // sign of a running read; with no list both spinners turn.
    QCOMPARE(small->isVisible(), loading);
    QCOMPARE(small->property("running").toBool(), loading);
    // Rows of the table without a message have nothing to compare: the loop above has already
    // checked that the message item is hidden.
    if (!message.isEmpty()) {
        QCOMPARE(textOf(page.view.find(card + u"Message"_s)), message);
        QCOMPARE(page.view.find(card + u"Message"_s)->property("color").value<QColor>(), grey);
    }
    // Counts the row items themselves, so a list that is empty or absent must leave none behind,
    // not merely hide them.
    QCOMPARE(page.rows(docker ? "containerRow" : "serviceRow").size(), list == u"rows" ? 2 : 0);
}

// The running state is matched without regard to case. Running offers stop, exited offers start,
// and neither offers restart, which is found on the service rows.
void TestDockerServicesView::containerRows_data() {
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("running");
    QTest::addColumn<QStringList>("buttons");

    QTest::newRow("running") << "running" << true << QStringList{"stop", "logs"};
    QTest::newRow("RUNNING") << "RUNNING" << true << QStringList{"stop", "logs"};
    QTest::newRow("exited") << "exited" << false << QStringList{"start", "logs"};
}

void TestDockerServicesView::containerRows() {
    QFETCH(QString, state);
    QFETCH(bool, running);
    QFETCH(QStringList, buttons);

    Page page;
    // The name matters here: the description expected below speaks of monitoring, while the
    // fixture's image is nginx:1.25. The pointer from qPrintable lives until the end of the whole
    // statement, long enough for the json value to copy the text.
    page.show(QList<json>{container("c1", "netdata", qPrintable(state))}, std::nullopt);
    QQuickItem* row = page.rows("containerRow").value(0);
    QVERIFY(row);
    QCOMPARE(textOf(ViewHarness::findInTree(row, u"rowTitle"_s)), u"netdata"_s);
    QVERIFY(ViewHarness::findInTree(row, u"rowTitle"_s)->property("font").value<QFont>().bold());
    QCOMPARE(textOf(ViewHarness::findInTree(row, u"rowLine0"_s)),
             u"Zaawansowany monitoring - wykresy CPU/RAM/Network w czasie rzeczywistym"_s);
    QCOMPARE(textOf(ViewHarness::findInTree(row, u"rowLine1"_s)), u"Image: nginx:1.25"_s);
    QCOMPARE(ViewHarness::findInTree(row, u"rowLine1"_s)->property("color").value<QColor>(), grey);
    // The text is the fixture's status in both states. The colour checked next follows the state
    // field and not this wording, so an exited container shows "Up 5 minutes" in grey.
    QCOMPARE(textOf(ViewHarness::findInTree(row, u"rowLine2"_s)), u"Up 5 minutes"_s);
    QCOMPARE(ViewHarness::findInTree(row, u"rowLine2"_s)->property("color").value<QColor>(),
             running ? green : grey);
    QQuickItem* icon = ViewHarness::findInTree(row, u"rowIcon"_s);
    QCOMPARE(textOf(icon), running ? u"\ue86c"_s : u"\ue5c9"_s); // check-circle, cancel
    QCOMPARE(icon->property("color").value<QColor>(), running ? green : grey);
    QCOMPARE(buttonsOf(row), buttons);
    // No action is running, so the spinner that would take the place of the buttons has to be
    // hidden.
    QVERIFY(!ViewHarness::findInTree(row, u"rowSpinner"_s)->isVisible());
}

// The elements are written as raw JSON rather than with service(), which always sets both flags,
// so that a row can leave members out.
void TestDockerServicesView::serviceRows_data() {
    QTest::addColumn<QByteArray>("element");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("active");
    QTest::addColumn<QStringList>("buttons");

    QTest::newRow("running, enabled")
        << QByteArray(R"({"name":"nginx","active":true,"enabled":true})") << "Running (enabled)"
        << true << QStringList{"stop", "restart", "logs"};
    QTest::newRow("stopped, enabled")
        << QByteArray(R"({"name":"nginx","active":false,"enabled":true})") << "Stopped (enabled)"
        << false << QStringList{"start", "restart", "logs"};
    // Missing flags count as false: the row reads "Stopped" without the "(enabled)" suffix and
    // offers start.
    QTest::newRow("no active member") << QByteArray(R"({"name":"nginx"})") << "Stopped" << false
                                      << QStringList{"start", "restart", "logs"};
}

void TestDockerServicesView::serviceRows() {
    QFETCH(QByteArray, element);
    QFETCH(QString, status);
    QFETCH(bool, active);
    QFETCH(QStringList, buttons);

    Page page;
    // The text is parsed and then serialised again by listBody(), so what reaches the dashboard
    // has the same members as the row of the table, with none added.
    page.show(std::nullopt, QList<json>{json::parse(element.toStdString())});
    QQuickItem* row = page.rows("serviceRow").value(0);
    QVERIFY(row);
    QCOMPARE(textOf(ViewHarness::findInTree(row, u"rowTitle"_s)), u"nginx"_s);
    QCOMPARE(textOf(ViewHarness::findInTree(row, u"rowLine0"_s)),
             u"Serwer web - proxy dla API i obsługa HTTPS"_s);
    QCOMPARE(ViewHarness::findInTree(row, u"rowLine0"_s)->property("color").value<QColor>(), grey);
    QCOMPARE(textOf(ViewHarness::findInTree(row, u"rowLine1"_s)), status);
    QCOMPARE(ViewHarness::findInTree(row, u"rowLine1"_s)->property("color").value<QColor>(),
             active ? green : grey);
    // The icon and the status line share one colour rule, so both are compared with the same
    // expectation; the description line above stays grey in either state.
    QCOMPARE(ViewHarness::findInTree(row, u"rowIcon"_s)->property("color").value<QColor>(),
             active ? green : grey);
    // Restart is offered in all three rows, also for a stopped service, while start and stop
    // exclude each other.
    QCOMPARE(buttonsOf(row), buttons);
    QCOMPARE(ViewHarness::findInTree(row, u"restartButton"_s)->property("accent").value<QColor>(),
             QColor("#C05500"));
}

// Checks that an action marks exactly its own row as busy. The ids are picked so that one is the
// beginning of another, "web" and "web-api", which a match by prefix would confuse.
void TestDockerServicesView::busyRowsShowASpinnerInsteadOfButtons() {
    Page page;
    page.show(
        QList<json>{container("web", "a"), container("web-api", "b"), container("redis", "c")},
        std::nullopt);
    // The action runs until its request times out unanswered.
    page.brain.on("POST", "/docker/web-api/stop", Reply::hanging());
    // The action is started on the state itself, with the id and not the name, so this test does
    // not depend on a button working.
    page.state.controlContainer(u"web-api"_s, RowAction::Stop);
    page.view.waitForRepaint();
    const QList<QQuickItem*> rows = page.rows("containerRow");
    QCOMPARE(rows.size(), 3);
    // For the busy row the button list is empty and the spinner both visible and running; the two
    // neighbours keep stop and logs and have a spinner that stands still.
    for (int i = 0; i < 3; ++i) {
        const bool busy = i == 1; // "web" begins the marker too, but is another row
        QQuickItem* spinner = ViewHarness::findInTree(rows.at(i), u"rowSpinner"_s);
        QCOMPARE(spinner->isVisible(), busy);
        QCOMPARE(spinner->property("running").toBool(), busy);
        QCOMPARE(buttonsOf(rows.at(i)), busy ? QStringList() : QStringList({"stop", "logs"}));
    }

    // The hanging stop ends at the 2 s command deadline from pageTimings(), well inside this wait.
    // A longer deadline there would make this line fail.
    QTRY_VERIFY_WITH_TIMEOUT(!page.state.containerActionInProgress(), 5000);
    page.view.waitForRepaint();
    // The rows are looked up again instead of reusing the earlier pointers, so the check holds
    // whether or not the end of the action rebuilt them.
    QCOMPARE(buttonsOf(page.rows("containerRow").at(1)), (QStringList{"stop", "logs"}));
    QVERIFY(!ViewHarness::findInTree(page.rows("containerRow").at(1), u"rowSpinner"_s)
                 ->property("running")
                 .toBool());
}

// Keys travel through the table as int and are cast back to Qt::Key in the test.
void TestDockerServicesView::buttonsWorkFromTheKeyboard_data() {
    QTest::addColumn<QString>("rowName");
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");
    QTest::addColumn<QByteArray>("path");

    QTest::newRow("stop a container with Space")
        << "containerRow"
        << "stopButton" << int(Qt::Key_Space) << QByteArray("/docker/c1/stop");
    // The service is called "my unit/a". The space must go out as %20 and the slash as %2F, else
    // the slash would split the name into two path segments and address something else.
    QTest::newRow("restart a service with Enter")
        << "serviceRow"
        << "restartButton" << int(Qt::Key_Return) << QByteArray("/services/my%20unit%2Fa/restart");
    QTest::newRow("start a service with Space")
        << "serviceRow"
        << "startButton" << int(Qt::Key_Space) << QByteArray("/services/my%20unit%2Fa/start");
}

// Covers the way from a key press to the POST that reaches the fixture, with the path compared in
// its encoded form.
void TestDockerServicesView::buttonsWorkFromTheKeyboard() {
    QFETCH(QString, rowName);
    QFETCH(QString, button);
    QFETCH(int, key);
    QFETCH(QByteArray, path);

    Page page;
    page.brain.on("POST", path, Reply::withStatus(200));
    // The states are chosen so that the wanted buttons exist: a running container offers stop, an
    // inactive service offers start and restart.
    page.show(QList<json>{container("c1", "web")}, QList<json>{service("my unit/a", false, false)});
    QQuickItem* row = page.rows(rowName.toLatin1()).value(0);
    QVERIFY(row);
    QQuickItem* target = ViewHarness::findInTree(row, button);
    QVERIFY(target);
    // press() forces the focus and would work on a button that Tab skips, so reachability by Tab
    // is checked separately.
    QVERIFY(target->activeFocusOnTab());

    page.press(target, Qt::Key(key));
    // The request leaves asynchronously, so its arrival at the fixture is awaited rather than
    // checked at once.
    QTRY_COMPARE_WITH_TIMEOUT(page.brain.count("POST", path), 1, 2000);
}

// Pairs the content with the way of closing, so three rows cover several lines, one line, no lines
// and the three ways to close.
void TestDockerServicesView::containerLogsDialog_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("closeWith"); // button, escape or enter

    QTest::newRow("lines, closed with the button")
        << QByteArray(R"({"logs":["first","second"]})") << "first\nsecond"
        << "button";
    QTest::newRow("no lines, closed with Escape") << QByteArray(R"({"logs":[]})") << ""
                                                  << "escape";
    QTest::newRow("closed with Enter on Close") << QByteArray(R"({"logs":["x"]})") << "x"
                                                << "enter";
}

void TestDockerServicesView::containerLogsDialog() {
    QFETCH(QByteArray, body);
    QFETCH(QString, text);
    QFETCH(QString, closeWith);

    Page page;
    // The answer is set before show(), but nothing asks for it until the logs button is pressed.
    page.brain.on("GET", "/docker/c1/logs", Reply::json(body));
    page.show(QList<json>{container("c1", "web")}, std::nullopt);
    page.press(ViewHarness::findInTree(page.rows("containerRow").value(0), u"logsButton"_s),
               Qt::Key_Return);

    QTRY_VERIFY_WITH_TIMEOUT(page.view.dialog(u"containerLogsDialog"_s), 2000);
    // The QPointer turns null when the dialog is destroyed. The end of the test relies on that, as
    // a plain pointer would then dangle.
    const QPointer<QObject> dialog = page.view.dialog(u"containerLogsDialog"_s);
    // A Qt Quick popup reports opened once its opening transition is over. Focus and size are read
    // after that point, when they have settled.
    QTRY_VERIFY_WITH_TIMEOUT(dialog->property("opened").toBool(), 2000);
    QVERIFY(dialog->property("modal").toBool());
    QCOMPARE(textOf(page.view.find(u"logsDialogTitle"_s)), u"Container Logs: web"_s);
    const auto* session = dialog->property("session").value<LogSession*>();
    // The session belongs to this dialog and holds its lines; the text joins them with line
    // breaks, so two lines read "first\nsecond".
    QCOMPARE(session->lines()->shownText(), text);
    QQuickItem* list = page.view.find(u"logLines"_s);
    // Lines are breaks plus one: "first\nsecond" has one break and gives 2. Empty text is treated
    // apart, since the same sum would give 1 where the list must be empty.
    QTRY_COMPARE(list->property("count").toInt(), text.isEmpty() ? 0 : int(text.count(u'\n')) + 1);
    const auto* content = dialog->property("contentItem").value<QQuickItem*>();
    QCOMPARE(QSizeF(content->width(), content->height()), QSizeF(600, 400));
    QQuickItem* close = page.view.find(u"logsCloseButton"_s);
    QCOMPARE(textOf(close), u"Close"_s);
    QVERIFY(close->hasActiveFocus()); // Enter or Space closes at once

    // Emitting clicked takes the path of a mouse click without needing a position. The two keys go
    // to the window and depend on where the focus is: Return reaches the Close button checked
    // above.
    if (closeWith == u"button")
        QMetaObject::invokeMethod(close, "clicked");
    else
        QTest::keyClick(page.view.window(),
                        closeWith == u"escape" ? Qt::Key_Escape : Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(!dialog, 2000); // a closed dialog goes with its text
    // Opening and closing together cost one read of the logs.
    QCOMPARE(page.brain.count("GET", "/docker/c1/logs"), 1);
}

// Two answers in flight: each opens its own dialog with its own lines, none replaces the
// other.
void TestDockerServicesView::eachLogsAnswerOpensItsOwnDialog() {
    Page page;
    const auto logs = [](const char* line, int ms) {
        Reply r = Reply::json(QByteArray(R"({"logs":[")") + line + R"("]})");
        r.delay = std::chrono::milliseconds(ms);
        return r;
    };
    page.brain.on("GET", "/docker/c1/logs", logs("from web", 300));
    page.brain.on("GET", "/docker/c2/logs", logs("from db", 100));
    page.show(QList<json>{container("c1", "web"), container("c2", "db")}, std::nullopt);
    for (QQuickItem* row : page.rows("containerRow"))
        QMetaObject::invokeMethod(ViewHarness::findInTree(row, u"logsButton"_s), "clicked");

    const auto dialogs = [&] {
        return page.view.window()->findChildren<QObject*>(u"containerLogsDialog"_s);
    };
    QTRY_COMPARE_WITH_TIMEOUT(dialogs().size(), 2, 3000);
    QMap<QString, QString> shown; // title → text
    for (QObject* dialog : dialogs()) {
        QTRY_VERIFY_WITH_TIMEOUT(dialog->property("opened").toBool(), 2000);
        shown.insert(dialog->property("title").toString(),
                     dialog->property("session").value<LogSession*>()->lines()->shownText());
    }
    QCOMPARE(shown, (QMap<QString, QString>{{u"Container Logs: web"_s, u"from web"_s},
                                            {u"Container Logs: db"_s, u"from db"_s}}));
}

// The service dialog shows a fixed text of seven lines with the service name filled in, and does
// so without asking the server. Running through two services in one page shows that nothing of the
// first opening is left in the second.
void TestDockerServicesView::serviceLogsDialog() {
    Page page;
    page.show(std::nullopt, QList<json>{service("nginx", true, true), service("ssh", true, true)});
    for (const char* name : {"nginx", "ssh"}) { // a second opening starts afresh
        QQuickItem* row =
            page.rows("serviceRow").value(QString::fromLatin1(name) == u"nginx" ? 0 : 1);
        page.press(ViewHarness::findInTree(row, u"logsButton"_s));
        QTRY_VERIFY_WITH_TIMEOUT(page.view.dialog(u"serviceLogsDialog"_s), 2000);
        const QPointer<QObject> dialog = page.view.dialog(u"serviceLogsDialog"_s);
        QTRY_VERIFY_WITH_TIMEOUT(dialog->property("opened").toBool(), 2000);
        QCOMPARE(textOf(page.view.find(u"logsDialogTitle"_s)),
                 u"Service Logs: "_s + QString::fromLatin1(name));

        // The panel is looked up inside the widget, and the list inside the panel, so an equally
        // named item elsewhere in the window cannot be picked up.
        QQuickItem* panel = page.view.part(u"serviceLogsWidget"_s, u"logPanel"_s);
        QVERIFY(panel);
        QCOMPARE(panel->property("color").value<QColor>(), QColor(Qt::black));
        QVERIFY(panel->property("radius").toReal() > 0);
        QQuickItem* list = ViewHarness::findInTree(panel, u"logLines"_s);
        QCOMPARE(list->property("count").toInt(), 7);
        QStringList lines;
        for (int i = 0; i < 7; ++i) {
            QQuickItem* line = nullptr;
            // A ListView returns null for an item it has not created, so the check below also
            // demands that all seven lines are instantiated without scrolling.
            QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, line),
                                      Q_ARG(int, i));
            QVERIFY(line);
            // Read-only text that can be selected with the mouse lets a user copy the command
            // without changing it.
            QVERIFY(line->property("readOnly").toBool() &&
                    line->property("selectByMouse").toBool());
            QCOMPARE(line->property("color").value<QColor>(), QColor("#69F0AE"));
            lines.append(textOf(line));
        }
        // Index 3 is the middle of the seven lines, the hint with the command; the lines at 2 and
        // 4 are the blank ones that set it apart.
        QCOMPARE(lines.at(3),
                 u"Use \"journalctl -u "_s + QString::fromLatin1(name) + u" -f\" for full logs"_s);
        QVERIFY(lines.at(2).isEmpty() && lines.at(4).isEmpty());
        QVERIFY(!lines.contains(u"Connecting to logs stream..."_s));

        QTest::keyClick(page.view.window(), Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog, 2000); // closing discards the dialog and its view
        QVERIFY(!page.view.find(u"serviceLogsWidget"_s));
    }
    // show() records nothing and the periodic checks are off, so any request found here would have
    // been caused by the dialogs.
    QVERIFY(page.brain.requests().isEmpty());
}

// The last column names the item whose survival is checked: the list of lines for a container, the
// whole log widget for a service.
void TestDockerServicesView::logsDialogsStayOpenThroughAConnectionLoss_data() {
    QTest::addColumn<QString>("rowName");
    QTest::addColumn<QString>("dialogName");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("content"); // the view of the lines inside the dialog

    QTest::newRow("container") << "containerRow"
                               << "containerLogsDialog"
                               << "Container Logs: web"
                               << "logLines";
    QTest::newRow("service") << "serviceRow"
                             << "serviceLogsDialog"
                             << "Service Logs: nginx"
                             << "serviceLogsWidget";
}

// Checks that an open dialog does not depend on the card it was opened from: the cards vanish on a
// lost connection and are created anew afterwards, while the dialog and its content stay the same
// objects.
void TestDockerServicesView::logsDialogsStayOpenThroughAConnectionLoss() {
    QFETCH(QString, rowName);
    QFETCH(QString, dialogName);
    QFETCH(QString, title);
    QFETCH(QString, content);

    Page page;
    page.brain.on("GET", "/docker/c1/logs", Reply::json(R"({"logs":["first","second"]})"));
    // The machine fails one health check and answers the reconnect.
    int healthChecks = 0;
    // Set after the page has connected, so the first check counted here is the one started below.
    // The counter is raised after the comparison: the first call sees 0 and answers 500, later
    // calls answer 200.
    page.brain.on("GET", "/health", [&healthChecks](const Request&) {
        return Reply::withStatus(healthChecks++ == 0 ? 500 : 200);
    });
    page.show(QList<json>{container("c1", "web")}, QList<json>{service("nginx", true, true)});
    page.press(ViewHarness::findInTree(page.rows(rowName.toLatin1()).value(0), u"logsButton"_s));
    QTRY_VERIFY_WITH_TIMEOUT(page.view.dialog(dialogName), 2000);
    const QPointer<QObject> dialog = page.view.dialog(dialogName);
    QTRY_VERIFY_WITH_TIMEOUT(dialog->property("opened").toBool(), 2000);
    // Kept as the item itself. A view built again would show the same text but lose scroll
    // position and selection, so the later checks compare the pointer and not the content.
    const QPointer<QQuickItem> lines = page.view.find(content);
    QVERIFY(lines);

    // The cards go with the connection; the dialog and the lines' view (its scroll
    // position and selection) stay.
    page.state._checkHealth();
    QTRY_VERIFY_WITH_TIMEOUT(!page.state.isConnected(), 2000);
    page.view.waitForRepaint();
    // Proves that the cards are really gone; without this the checks of the dialog would say
    // nothing about its independence from them.
    QVERIFY(!page.view.find(u"dockerCard"_s) && !page.view.find(u"servicesCard"_s));
    QVERIFY(dialog && dialog->property("visible").toBool());
    QCOMPARE(textOf(page.view.find(u"logsDialogTitle"_s)), title);
    QCOMPARE(page.view.find(content), lines.data());

    // New cards come with the reconnect; the same dialog still closes with Escape.
    QTRY_VERIFY_WITH_TIMEOUT(page.state.isConnected(), 3000);
    page.view.waitForRepaint();
    QVERIFY(page.view.find(u"dockerCard"_s));
    QVERIFY(dialog && dialog->property("visible").toBool());
    QCOMPARE(page.view.find(content), lines.data());
    // Sent to the window after the reconnect, so Escape has to reach the dialog even though new
    // cards have appeared behind it.
    QTest::keyClick(page.view.window(), Qt::Key_Escape);
    // Either outcome counts as closed: the dialog destroyed, which empties the pointer, or still
    // there but hidden. The first half also keeps the second from reading through a null pointer.
    QTRY_VERIFY_WITH_TIMEOUT(!dialog || !dialog->property("visible").toBool(), 2000);
}

// A repaint with an unchanged list must leave the row items alone. Rebuilt rows would look the
// same but drop the keyboard focus, so the test compares the item pointer and the focus, not the
// texts.
void TestDockerServicesView::anUnrelatedRepaintKeepsRowsAndFocus() {
    Page page;
    page.show(QList<json>{container("c1", "web"), container("c2", "db")}, std::nullopt);
    QQuickItem* row = page.rows("containerRow").value(1);
    QQuickItem* stop = ViewHarness::findInTree(row, u"stopButton"_s);
    stop->forceActiveFocus(Qt::TabFocusReason);
    QVERIFY(stop->hasActiveFocus());

    // Another card's field changes; the same list arrives again from a poll.
    page.hold("/services/list");
    page.state._fetchContainers();
    QTRY_VERIFY_WITH_TIMEOUT(!page.state.isLoadingContainers(), 2000);
    QVERIFY(page.state.isLoadingServices());
    // show() is not counted, so the single request is the poll just made. It proves that a fresh
    // answer really came in and that the rows were not kept for lack of one.
    QCOMPARE(page.brain.count("GET", "/docker/containers"), 1);
    page.view.waitForRepaint();
    QCOMPARE(page.rows("containerRow").value(1), row);
    QVERIFY(stop->hasActiveFocus());
}

int main(int argc, char* argv[]) {
    // The page's chart views need the widgets application object.
    QApplication app(argc, argv);
    TestDockerServicesView test;
    // qExec returns the number of failed tests, so the process ends with 0 when all have passed.
    return QTest::qExec(&test, argc, argv);
}
#include "test_docker_services_view.moc"

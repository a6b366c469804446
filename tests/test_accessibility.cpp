// The connected page with the system monitor open, as a screen reader and a keyboard user
// meet it: the accessible tree the platform bridge reads (walked in process from the
// window, as the bridge walks it), the press action of every control, and Tab's order;
// and as someone who set a larger system text size sees it.
// Runs on a real display (Xvfb in the suite): focus and Tab need an exposed window.
#include "brain_sim.h"
#include "support/test_env.h"
#include "support/view_harness.h"

#include <QAccessible>
#include <QApplication>
#include <QQuickItem>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(KavrelPlugin)

using namespace kavrel;
using namespace kavrel::test;

namespace {

// One node of the tree as a reader gets it.
struct Node {
    QAccessible::Role role;
    QString name;
    QString description;
    QAccessible::State state;
    bool pressable;
    int children;
    QObject* object;
};

// Every node under `iface` that a reader is shown (visible ones), in the tree's order.
void collect(QAccessibleInterface* iface, QList<Node>& out) {
    for (int i = 0; i < iface->childCount(); ++i) {
        QAccessibleInterface* child = iface->child(i);
        if (!child || child->state().invisible)
            continue;
        const QAccessibleActionInterface* actions = child->actionInterface();
        out.append(
            {child->role(), child->text(QAccessible::Name), child->text(QAccessible::Description),
             child->state(),
             actions && actions->actionNames().contains(QAccessibleActionInterface::pressAction()),
             child->childCount(), child->object()});
        collect(child, out);
    }
}

// Where a text item draws its text, in its own coordinates: its box, or more where the
// text runs over it at its alignment.
QRectF drawnRect(const QQuickItem* text) {
    const qreal w = text->width(), h = text->height();
    const qreal cw = std::max(w, text->property("contentWidth").toReal());
    const qreal ch = std::max(h, text->property("contentHeight").toReal());
    const int across = text->property("effectiveHorizontalAlignment").toInt();
    const int down = text->property("verticalAlignment").toInt();
    const qreal x = across & Qt::AlignRight ? w - cw : across & Qt::AlignHCenter ? (w - cw) / 2 : 0;
    const qreal y = down & Qt::AlignBottom ? h - ch : down & Qt::AlignVCenter ? (h - ch) / 2 : 0;
    return {x, y, cw, ch};
}

// The box a text must stay in: the control (card, button, segment) it stands in, or the app
// bar.
QQuickItem* holderOf(QQuickItem* item) {
    for (QQuickItem* up = item->parentItem(); up; up = up->parentItem())
        if (up->inherits("QQuickControl") || up->objectName() == QLatin1String("appBar"))
            return up;
    return nullptr;
}

// Every shown text that is cut short by its elide or reaches out of its holder.
QStringList cutTexts(QQuickItem* root) {
    QStringList found;
    QList<QQuickItem*> todo{root};
    while (!todo.isEmpty()) {
        QQuickItem* item = todo.takeLast();
        if (!item->isVisible() || item->opacity() == 0)
            continue;
        todo += item->childItems();
        const QString said = textOf(item);
        if (!item->inherits("QQuickText") || said.isEmpty())
            continue;
        // Text.ElideNone is 3.
        if (item->property("elide").toInt() != 3 && item->property("truncated").toBool())
            found << QStringLiteral("cut short: \"%1\"").arg(said);
        QQuickItem* holder = holderOf(item);
        if (!holder)
            continue;
        const QRectF drawn = item->mapRectToItem(holder, drawnRect(item));
        if (!holder->boundingRect().adjusted(-0.5, -0.5, 0.5, 0.5).contains(drawn))
            found << QStringLiteral("out of its %1: \"%2\" at (%3, %4) %5x%6 in %7x%8")
                         .arg(QString::fromLatin1(holder->metaObject()->className()), said)
                         .arg(drawn.x())
                         .arg(drawn.y())
                         .arg(drawn.width())
                         .arg(drawn.height())
                         .arg(holder->width())
                         .arg(holder->height());
    }
    return found;
}

QQuickItem* textSaying(QQuickItem* root, const QString& said) {
    for (QQuickItem* child : root->childItems()) {
        if (child->inherits("QQuickText") && textOf(child) == said)
            return child;
        if (QQuickItem* found = textSaying(child, said))
            return found;
    }
    return nullptr;
}

QString roleName(QAccessible::Role role) {
    return QString::fromLatin1(QMetaEnum::fromType<QAccessible::Role>().valueToKey(role));
}

// A dashboard connected to the simulator, every part of its page loaded and the system
// monitor open, in a window as tall as the screen allows.
struct ConnectedPage {
    ConnectedPage()
        : brain(quietPorts()), url(baseUrl(brain)), state(loopbackSettings(url, url), timings()),
          view(state) {
        view.window()->show();
    }
    static sim::BrainSim::Options quietPorts() {
        sim::BrainSim::Options options = sim::BrainSim::Options::systemPorts();
        options.quiet = true;
        return options;
    }
    static QString baseUrl(sim::BrainSim& brain) {
        sim::addAllRoutes(brain);
        return QStringLiteral("http://127.0.0.1:%1").arg(brain.apiPort());
    }
    static Timings timings() {
        Timings t = fastTimings();
        t.healthPeriod = std::chrono::hours(1);
        t.metricsPeriod = std::chrono::hours(1);
        t.alertsPeriod = std::chrono::hours(1); // the page holds still while it is walked
        t.read = std::chrono::seconds(5);
        t.connectProbe = std::chrono::seconds(5);
        t.firstUpdateCheck = std::chrono::hours(1);
        return t;
    }
    bool open() {
        view.window()->requestActivate();
        if (!QTest::qWaitForWindowActive(view.window()))
            return false;
        state.connectToBrainPC();
        if (!QTest::qWaitFor([&] { return state.isConnected() && state.hasMetrics(); }, 10000))
            return false;
        state.toggleSystemMonitor();
        return QTest::qWaitFor(
            [&] {
                return state.hasWeeklySummary() && !state.cpuEvents().isEmpty() &&
                       state.hasHistory() && !state.serviceRows().isEmpty() &&
                       !state.containerRows().isEmpty() && state.alerts() &&
                       !requestsInFlight(state);
            },
            10000);
    }
    QList<Node> tree() const {
        view.waitForRepaint();
        QList<Node> nodes;
        collect(QAccessible::queryAccessibleInterface(view.window()), nodes);
        return nodes;
    }
    // The first node of this role whose whole name matches.
    std::optional<Node> node(QAccessible::Role role, const QString& pattern) const {
        const QRegularExpression name(QRegularExpression::anchoredPattern(pattern));
        for (const Node& n : tree())
            if (n.role == role && name.match(n.name).hasMatch())
                return n;
        return std::nullopt;
    }
    QQuickItem* focused() const { return view.window()->activeFocusItem(); }
    QString focusedName() const {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(focused());
        return iface ? iface->text(QAccessible::Name) : QString();
    }

    sim::BrainSim brain;
    QString url;
    AdminDashboardState state;
    ViewHarness view;
};

} // namespace

class TestAccessibility : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void everyTextIsRead_data();
    void everyTextIsRead();
    void everyControlHasANameAndAPressAction();
    void pressActionDoesWhatAClickDoes_data();
    void pressActionDoesWhatAClickDoes();
    void tabReachesEveryControlInReadingOrder();
    void focusedControlStaysInViewAsThePageGrows_data();
    void focusedControlStaysInViewAsThePageGrows();
    void dialogTakesAndGivesBackTheFocus_data();
    void dialogTakesAndGivesBackTheFocus();
    void logLinesAreRead();
    void textFollowsTheSystemSizeAndFits_data();
    void textFollowsTheSystemSizeAndFits();
    void cleanupTestCase();

private:
    std::unique_ptr<ConnectedPage> m_page; // read, never changed
};

void TestAccessibility::initTestCase() {
    // What a running screen reader does to the application: turn its accessibility on.
    QAccessible::setActive(true);
    m_page = std::make_unique<ConnectedPage>();
    QVERIFY(m_page->open());
}

void TestAccessibility::cleanupTestCase() {
    m_page.reset();
}

void TestAccessibility::everyTextIsRead_data() {
    QTest::addColumn<QAccessible::Role>("role");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");

    const QString number = QStringLiteral("\\d+(\\.\\d)?");
    const auto row = [](const char* what, QAccessible::Role role, const QString& name,
                        const QString& description = QStringLiteral(".*")) {
        QTest::newRow(what) << role << name << description;
    };
    // A chart's description: its range, then each series' figures.
    const auto series = [&number](const QString& name, const QString& unit) {
        return QStringLiteral("%1: latest %2%3, lowest %2%3, average %2%3, highest %2%3")
            .arg(name, number, unit);
    };
    const QString range = QStringLiteral("Last 1h, \\d+ samples\\. ");
    row("app title", QAccessible::Heading, "Kavrel Admin");
    row("app version", QAccessible::StaticText, "Version \\S+");
    row("connection card", QAccessible::Heading, "Brain PC Connection");
    row("connection status", QAccessible::StaticText, "Connected");
    row("url", QAccessible::StaticText, "URL: http://127\\.0\\.0\\.1:\\d+");
    row("updates card", QAccessible::Heading, "Auto-Update");
    row("monitor header", QAccessible::Button, "System Monitor", "Expanded");
    row("cpu section", QAccessible::Heading, "CPU Monitor");
    row("cpu usage", QAccessible::StaticText, "CPU usage " + number + "%");
    row("cpu temperature", QAccessible::StaticText, "CPU temperature " + number + "°C");
    row("ram usage", QAccessible::StaticText, "RAM usage " + number + "%");
    row("gpu temperature", QAccessible::StaticText, "GPU temperature " + number + "°C");
    row("a disk", QAccessible::StaticText, "Disk \\S+ .*" + number + "%.*");
    row("a disk's I/O", QAccessible::StaticText,
        "Disk /dev/sda1 .*, Read .+/s · Write .+/s · Busy " + number + "%");
    row("refresh note", QAccessible::StaticText, "Auto-refreshing every 5 seconds");
    row("processes", QAccessible::Heading, "Top CPU Processes");
    row("a process", QAccessible::ListItem, "\\S+, CPU " + number + "%, memory .+");
    row("weekly summary", QAccessible::Heading, "Weekly Summary");
    row("weekly average", QAccessible::StaticText, "Avg CPU " + number + "%");
    row("weekly peak", QAccessible::StaticText, "Peak Temp " + number + "°C");
    row("events", QAccessible::Heading, "High-Load Events");
    row("an event", QAccessible::ListItem, ".+ @ .+%, .+°C, .+, Process: .+");
    row("cpu history", QAccessible::Heading, "Historical Data");
    row("range group", QAccessible::Grouping, "History range");
    row("cpu chart", QAccessible::Chart, "CPU usage and temperature history",
        range + series("CPU usage", "%") + "\\. " + series("CPU temperature", "°C"));
    row("ram chart", QAccessible::Chart, "RAM usage history", range + series("RAM usage", "%"));
    row("gpu chart", QAccessible::Chart, "GPU temperature history",
        range + series("GPU temperature", "°C"));
    row("network", QAccessible::Heading, "Network");
    row("an interface", QAccessible::ListItem,
        "enp5s0, Received " + number + " \\S?B/s · Sent " + number + " \\S?B/s");
    row("network chart", QAccessible::Chart, "Network traffic history",
        range + series("Received", " \\S?B/s") + "\\. " + series("Sent", " \\S?B/s"));
    row("gpu processes", QAccessible::Heading, "GPU Processes");
    row("a gpu process", QAccessible::ListItem, "ollama, " + number + " GB · GPU " + number + "%");
    row("power and fans", QAccessible::Heading, "Power & Fans");
    row("gpu power", QAccessible::ListItem, "GPU power, " + number + " W");
    row("a fan", QAccessible::ListItem, "cpu_fan, \\d+ rpm");
    row("picked range", QAccessible::RadioButton, "Last 1h", "Checked");
    row("other range", QAccessible::RadioButton, "Last 6h", "Unchecked");
    row("services card", QAccessible::Heading, "Services Control");
    row("services list", QAccessible::List, "Services Control");
    row("a service", QAccessible::ListItem, "nginx, running, .+");
    row("docker card", QAccessible::Heading, "Docker Containers");
    row("containers list", QAccessible::List, "Docker Containers");
    row("a container", QAccessible::ListItem, "nginx-proxy, running, .+");
    row("a container's use", QAccessible::ListItem,
        "nginx-proxy, running, .+, CPU " + number + "% · Memory " + number + " MB");
    row("row button", QAccessible::Button, "Stop nginx-proxy");
    row("logs button", QAccessible::Button, "Logs of nginx");
    row("alerts card", QAccessible::Heading, "Alerts");
    row("alerts list", QAccessible::List, "Alerts");
    row("alerts firing now", QAccessible::Heading, "Firing now");
    row("an alert", QAccessible::ListItem,
        "restic-backup not running \\(failed\\), Firing since \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d");
    row("an alert event", QAccessible::ListItem, "nginx running again, Resolved .+");
    row("test notification", QAccessible::Button, "Send test notification");
}

void TestAccessibility::everyTextIsRead() {
    QFETCH(QAccessible::Role, role);
    QFETCH(QString, name);
    QFETCH(QString, description);

    const std::optional<Node> found = m_page->node(role, name);
    if (!found) {
        QStringList seen;
        for (const Node& n : m_page->tree())
            if (n.role == role)
                seen << n.name;
        QFAIL(qPrintable(QStringLiteral("no %1 named /%2/; the %1 nodes: %3")
                             .arg(roleName(role), name, seen.join(QStringLiteral(" | ")))));
    }
    // Radio buttons say whether they are the one picked through their state.
    const QString said = role == QAccessible::RadioButton
                             ? QString::fromLatin1(found->state.checked ? "Checked" : "Unchecked")
                             : found->description;
    QVERIFY2(
        QRegularExpression(QRegularExpression::anchoredPattern(description)).match(said).hasMatch(),
        qPrintable(said));
}

// Whatever takes a press has a name to be found by, and whatever looks like a control
// takes a press.
void TestAccessibility::everyControlHasANameAndAPressAction() {
    const QList<Node> nodes = m_page->tree();
    qInfo("%lld nodes on the connected page", qsizetype(nodes.size()));
    for (const Node& n : nodes) {
        const bool control = n.role == QAccessible::Button || n.role == QAccessible::RadioButton;
        if (control) {
            QVERIFY2(n.pressable, qPrintable(n.name + " takes no press"));
            // Its name says it all: a text under it would be read a second time.
            QVERIFY2(n.children == 0, qPrintable(n.name + " has nodes under it"));
        }
        if (n.pressable)
            QVERIFY2(!n.name.trimmed().isEmpty(),
                     qPrintable(roleName(n.role) +
                                " without a name: " + n.object->metaObject()->className()));
    }
}

void TestAccessibility::pressActionDoesWhatAClickDoes_data() {
    QTest::addColumn<QAccessible::Role>("role");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("after"); // what shows once pressed: a node's name

    QTest::newRow("monitor header") << QAccessible::Button << "System Monitor"
                                    << "monitor collapsed";
    QTest::newRow("range") << QAccessible::RadioButton << "Last 24h"
                           << "24h";
    QTest::newRow("reboot") << QAccessible::Button << "Reboot Brain PC"
                            << "Reboot Brain PC?";
    QTest::newRow("service logs") << QAccessible::Button << "Logs of nginx"
                                  << "Service Logs: nginx";
    QTest::newRow("disconnect") << QAccessible::Button << "Disconnect"
                                << "Disconnected";
}

void TestAccessibility::pressActionDoesWhatAClickDoes() {
    QFETCH(QAccessible::Role, role);
    QFETCH(QString, name);
    QFETCH(QString, after);

    ConnectedPage page;
    QVERIFY(page.open());
    const std::optional<Node> target = page.node(role, name);
    QVERIFY2(target, qPrintable(name));
    QAccessible::queryAccessibleInterface(target->object)
        ->actionInterface()
        ->doAction(QAccessibleActionInterface::pressAction());

    if (after == QLatin1String("monitor collapsed"))
        QTRY_VERIFY(!page.state.isSystemMonitorExpanded());
    else if (role == QAccessible::RadioButton)
        QTRY_COMPARE(page.state.selectedTimeRange(), after);
    else
        QTRY_VERIFY2(page.node(QAccessible::StaticText, QRegularExpression::escape(after)) ||
                         page.node(QAccessible::Heading, QRegularExpression::escape(after)),
                     qPrintable(after));
}

// Tab visits every control on the page once, top to bottom and left to right within a
// row, keeps the one it reaches in view, and Shift+Tab walks the same stops back.
void TestAccessibility::tabReachesEveryControlInReadingOrder() {
    ConnectedPage page;
    QVERIFY(page.open());
    QWindow* window = page.view.window();

    QStringList stops;
    QQuickItem* first = nullptr;
    for (int i = 0; i < 200; ++i) {
        QTest::keyClick(window, Qt::Key_Tab);
        QQuickItem* item = page.focused();
        QVERIFY(item);
        if (item == first)
            break;
        if (!first)
            first = item;
        stops << page.focusedName();
        page.view.waitForRepaint();
        const QRectF inWindow = item->mapRectToScene(item->boundingRect());
        QVERIFY2(inWindow.top() >= 0 && inWindow.bottom() <= window->height(),
                 qPrintable(stops.last() + " is out of view"));
    }
    qInfo("%lld Tab stops: %s", qsizetype(stops.size()), qPrintable(stops.join(" | ")));

    QStringList expected = {"Disconnect",        "Shutdown Brain PC",
                            "Reboot Brain PC",   "Pair with Brain PC",
                            "Check for Updates", "System Monitor",
                            "Last 1h",           "Last 6h",
                            "Last 24h",          "Last 7d",
                            "Last 1h",           "Last 6h",
                            "Last 24h",          "Last 7d",
                            "Last 1h",           "Last 6h",
                            "Last 24h",          "Last 7d"};
    for (const ServiceRow& row : page.state.serviceRows())
        expected << (row.active ? "Stop " : "Start ") + row.name << "Restart " + row.name
                 << "Logs of " + row.name;
    for (const ContainerRow& row : page.state.containerRows())
        expected << (row.running ? "Stop " : "Start ") + row.name << "Logs of " + row.name;
    expected << "Send test notification";
    QCOMPARE(stops, expected);

    QStringList back;
    for (int i = 0; i < stops.size(); ++i) {
        QTest::keyClick(window, Qt::Key_Tab, Qt::ShiftModifier);
        back.prepend(page.focusedName());
    }
    QCOMPARE(back, stops);
}

// Lists and charts arrive after the page is drawn, and what arrives above the control Tab
// reached pushes it down: the page keeps it in view, unless the reader has scrolled away.
void TestAccessibility::focusedControlStaysInViewAsThePageGrows_data() {
    QTest::addColumn<bool>("scrolledAway");
    QTest::newRow("followed") << false;
    QTest::newRow("reader scrolled away") << true;
}

void TestAccessibility::focusedControlStaysInViewAsThePageGrows() {
    QFETCH(bool, scrolledAway);
    ConnectedPage page;
    QVERIFY(page.open());
    QWindow* window = page.view.window();
    const QString target = "Logs of " + page.state.containerRows().constLast().name;
    for (int i = 0; i < 100 && page.focusedName() != target; ++i)
        QTest::keyClick(window, Qt::Key_Tab);
    QCOMPARE(page.focusedName(), target);
    QQuickItem* flick = page.view.find(QStringLiteral("page"))->parentItem()->parentItem();
    if (scrolledAway)
        flick->setProperty("contentY", 0);
    const qreal contentY = flick->property("contentY").toReal();

    // Something as tall as the window arrives at the top of the page.
    QQuickItem* column = page.view.find(QStringLiteral("page"));
    const qreal height = column->height();
    QQuickItem arrived;
    arrived.setImplicitHeight(window->height());
    arrived.setParentItem(column);
    arrived.stackBefore(page.view.find(QStringLiteral("firstRow")));
    QTRY_VERIFY(column->height() >= height + window->height());
    page.view.waitForRepaint();

    if (scrolledAway) {
        QCOMPARE(flick->property("contentY").toReal(), contentY);
    } else {
        const QRectF inWindow = page.focused()->mapRectToScene(page.focused()->boundingRect());
        QVERIFY(inWindow.top() >= 0 && inWindow.bottom() <= window->height());
    }
}

void TestAccessibility::dialogTakesAndGivesBackTheFocus_data() {
    QTest::addColumn<QString>("opener");
    QTest::addColumn<Qt::Key>("key");
    QTest::addColumn<QString>("inDialog"); // the control that has the focus once it is open

    QTest::newRow("reboot, Space") << "Reboot Brain PC" << Qt::Key_Space << "Cancel";
    QTest::newRow("shutdown, Enter") << "Shutdown Brain PC" << Qt::Key_Return << "Cancel";
    QTest::newRow("service logs, Space") << "Logs of nginx" << Qt::Key_Space << "Close";
}

// The keys alone open a dialog, move into it, close it with Escape and come back to the
// control that opened it.
void TestAccessibility::dialogTakesAndGivesBackTheFocus() {
    QFETCH(QString, opener);
    QFETCH(Qt::Key, key);
    QFETCH(QString, inDialog);

    ConnectedPage page;
    QVERIFY(page.open());
    QWindow* window = page.view.window();
    for (int i = 0; i < 100 && page.focusedName() != opener; ++i)
        QTest::keyClick(window, Qt::Key_Tab);
    QCOMPARE(page.focusedName(), opener);

    QTest::keyClick(window, key);
    QTRY_COMPARE(page.focusedName(), inDialog);
    QTest::keyClick(window, Qt::Key_Escape);
    QTRY_COMPARE(page.focusedName(), opener);
    QVERIFY(!page.node(QAccessible::Button, QRegularExpression::escape(inDialog)));
}

// Each line of a service's log is a text of its own, read as it stands.
void TestAccessibility::logLinesAreRead() {
    ConnectedPage page;
    QVERIFY(page.open());
    page.state.showServiceLogs(QStringLiteral("nginx"));
    QObject* dialog = page.view.dialog(QStringLiteral("serviceLogsDialog"));
    QTRY_VERIFY(dialog && dialog->property("opened").toBool());
    // The journal's lines as the view draws them ...
    const auto drawn = [&] {
        QStringList lines;
        QList<QQuickItem*> items{dialog->property("contentItem").value<QQuickItem*>()};
        while (!items.isEmpty()) {
            QQuickItem* item = items.takeLast();
            if (item->isVisible() && item->property("line").isValid())
                lines << item->property("line").toString();
            items << item->childItems();
        }
        return lines;
    };
    QTRY_VERIFY_WITH_TIMEOUT(!drawn().isEmpty(), 10000);
    const QStringList lines = drawn();
    // ... each a node of the list that reads it, with its level before it where it has one.
    QStringList read;
    for (const Node& n : page.tree())
        if (n.role == QAccessible::ListItem)
            read << n.name;
    for (const QString& line : lines)
        QVERIFY2(read.contains(line) || read.contains(QStringLiteral("Error: ") + line) ||
                     read.contains(QStringLiteral("Warning: ") + line),
                 qPrintable(line));
}

void TestAccessibility::textFollowsTheSystemSizeAndFits_data() {
    QTest::addColumn<qreal>("factor");
    QTest::newRow("usual size") << 1.0;
    QTest::newRow("150 %") << 1.5;
    QTest::newRow("200 %") << 2.0;
}

// A system text size larger than the platform's usual 9 pt makes the page's text larger,
// and every text still shows whole inside its card, button or bar.
void TestAccessibility::textFollowsTheSystemSizeAndFits() {
    QFETCH(qreal, factor);
    const QFont usual = QGuiApplication::font();
    QFont larger = usual;
    larger.setPointSizeF(9.0 * factor);
    QGuiApplication::setFont(larger);
    const auto restore = qScopeGuard([&] { QGuiApplication::setFont(usual); });

    ConnectedPage page;
    QVERIFY(page.open());
    page.view.waitForRepaint();
    // Layouts settle at the next frame; a grab lays the page out and draws it now, as shown.
    page.view.grab();
    QQuickItem* root = page.view.window()->contentItem();
    const QQuickItem* title = textSaying(root, QStringLiteral("Brain PC Connection"));
    QVERIFY(title);
    QCOMPARE(title->property("font").value<QFont>().pixelSize(), qRound(20 * factor));
    const QStringList cut = cutTexts(root);
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1Char('\n'))));
}

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    TestAccessibility test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_accessibility.moc"

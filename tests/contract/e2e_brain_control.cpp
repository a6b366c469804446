// End to end: the real dashboard against the real kavrel-brain program, which controls the
// fakes of systemd, logind and Docker run by the kavrel-brain-fakes program on a private bus.
// The service asks for a token and the dashboard holds it in its private file, as installed.
// Starts and stops a service and a container, reads a container's logs, and meets the
// refusals of what the config has not opened. Writes screenshots of the two cards and the
// logs dialog.
#include "brain_process.h"
#include "fakes_process.h"
#include "http_exchange.h"

#include <QDir>
#include <QFileInfo>
#include <QQuickItem>
#include <QTest>
#include <QUrl>

using namespace kavrel;
using namespace Qt::StringLiterals;

class E2eBrainControl : public QObject {
    Q_OBJECT

private:
    AdminDashboardState* m_state = nullptr;
    const test::ViewHarness* m_view = nullptr;
    QStringList m_notifications; // "error: Failed to ..." as the dashboard asked them shown

    // The row of a card whose title is `title`.
    QQuickItem* row(const QString& rowName, const QString& title) const {
        for (QQuickItem* row :
             test::ViewHarness::findAllInTree(m_view->window()->contentItem(), rowName))
            if (test::textOf(test::ViewHarness::findInTree(row, u"rowTitle"_s)) == title)
                return row;
        return nullptr;
    }
    // Clicks a row's button as a user would; false when the row does not show it.
    bool click(const QString& rowName, const QString& title, const QString& button) const {
        QQuickItem* target = test::ViewHarness::findInTree(row(rowName, title), button);
        return target && target->isVisible() && QMetaObject::invokeMethod(target, "clicked");
    }
    bool rowRunning(const QString& rowName, const QString& title) const {
        QQuickItem* r = row(rowName, title);
        QQuickItem* stop = r ? test::ViewHarness::findInTree(r, u"stopButton"_s) : nullptr;
        return stop && stop->isVisible();
    }
    // Waits for the next notification and gives it.
    QString nextNotification() {
        const qsizetype seen = m_notifications.size();
        if (!QTest::qWaitFor([&] { return m_notifications.size() > seen; }, 15000))
            return u"<none>"_s;
        return m_notifications.at(seen);
    }
    void shoot(const QString& name, const QQuickItem* item = nullptr) const {
        QImage image = m_view->grab();
        if (item) {
            const QRectF area = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()))
                                    .adjusted(-8, -8, 8, 8);
            const qreal scale = image.width() / m_view->window()->width();
            image = image.copy(QRectF(area.topLeft() * scale, area.size() * scale).toRect());
        }
        QDir().mkpath(QStringLiteral(KAVREL_SCREENSHOT_DIR));
        const QString path = QDir(QStringLiteral(KAVREL_SCREENSHOT_DIR)).filePath(name);
        QVERIFY(image.save(path));
        qInfo("wrote %s", qPrintable(path));
    }

private slots:
    void dashboardControlsTheMachine() {
        FakesProcess machine;
        const auto error = machine.start();
        QVERIFY2(!error, qPrintable(error.value_or(QString())));
        BrainProcess brain;
        brain.useMachine(machine.busAddress, machine.dockerSocket);
        const QByteArray token = QByteArray(32, '\x5a').toHex();
        const QString serviceToken = brain.privateFile(u"token"_s, token + '\n');
        const QString dashboardToken = brain.privateFile(u"brain-token"_s, token);
        QVERIFY(!serviceToken.isEmpty() && !dashboardToken.isEmpty());
        QVERIFY2(brain.start("services = nginx, ollama, getty@tty1\ncontainers = netdata, "
                             "n8n\npower = off\ntoken_file = " +
                             serviceToken.toUtf8() + '\n'),
                 brain.log.constData());
        // Without the token nothing but the health check is answered.
        const quint16 port = QUrl(brain.url()).port();
        QCOMPARE(statusOf(exchange(port, get("/docker/containers"))), 401);
        QCOMPARE(statusOf(exchange(port, get("/docker/n8n/start", "POST"))), 401);
        QCOMPARE(statusOf(exchange(port, get("/health"))), 200);

        DashboardOn dashboard(brain.url(), dashboardToken);
        m_state = &dashboard.state;
        m_view = &dashboard.view;
        connect(m_state, &AdminDashboardState::notificationRequested, this,
                [this](AdminDashboardState::Notification kind, const QString& message) {
                    m_notifications.append((kind == AdminDashboardState::Notification::Error
                                                ? u"error: "_s
                                                : u"ok: "_s) +
                                           message);
                });
        QVERIFY(dashboard.connect());
        QTRY_VERIFY_WITH_TIMEOUT(
            row(u"serviceRow"_s, u"getty@tty1"_s) && row(u"containerRow"_s, u"n8n"_s), 15000);
        QCOMPARE(test::ViewHarness::findAllInTree(m_view->window()->contentItem(), u"serviceRow"_s)
                     .size(),
                 3);
        // Only the containers the config opens are listed, not the machine's "console".
        QCOMPARE(
            test::ViewHarness::findAllInTree(m_view->window()->contentItem(), u"containerRow"_s)
                .size(),
            2);

        // A service started and one stopped, through systemd's jobs; the same for containers,
        // through Docker.
        const struct {
            QString row, title, button, notification;
        } actions[] = {
            {u"serviceRow"_s, u"getty@tty1"_s, u"startButton"_s,
             u"ok: Service getty@tty1 started successfully"_s},
            {u"serviceRow"_s, u"nginx"_s, u"stopButton"_s,
             u"ok: Service nginx stoped successfully"_s},
            {u"containerRow"_s, u"n8n"_s, u"startButton"_s,
             u"ok: Container started successfully"_s},
            {u"containerRow"_s, u"netdata"_s, u"stopButton"_s,
             u"ok: Container stoped successfully"_s},
        };
        for (const auto& action : actions) {
            const bool start = action.button == u"startButton";
            QCOMPARE(rowRunning(action.row, action.title), !start);
            QVERIFY(click(action.row, action.title, action.button));
            QCOMPARE(nextNotification(), action.notification);
            QTRY_COMPARE_WITH_TIMEOUT(rowRunning(action.row, action.title), start, 15000);
        }
        QTRY_VERIFY(machine.calls().contains(u"StartUnit getty@tty1.service\n"_s));
        QTRY_VERIFY(machine.calls().contains(u"StopUnit nginx.service\n"_s));
        QVERIFY(machine.calls().contains(u"POST /containers/%1/start\n"_s.arg(QString(64, u'b'))));
        QVERIFY(
            machine.calls().contains(u"POST /containers/%1/stop?t=5\n"_s.arg(QString(64, u'a'))));

        // Refused: what the config has not opened fails as any failed command does, and
        // reaches neither systemd, Docker's controls nor logind.
        m_state->controlService(u"postgresql"_s,
                                RowAction::Stop); // on the machine, not in the config
        QCOMPARE(nextNotification(), u"error: Failed to stop postgresql: 403"_s);
        m_state->controlContainer(u"console"_s,
                                  RowAction::Stop); // on the machine, not in the config
        QCOMPARE(nextNotification(), u"error: Failed to stop container: 403"_s);
        // The lists' refreshes after the commands are in before the cards are shot.
        const auto refreshes = test::requestsNow(*m_state);
        QTRY_VERIFY_WITH_TIMEOUT(test::allEnded(refreshes), 15000);
        m_view->reveal(m_view->find(u"servicesCard"_s));
        shoot(u"brain-control-services.png"_s, m_view->find(u"servicesCard"_s));
        m_view->reveal(m_view->find(u"dockerCard"_s));
        shoot(u"brain-control-docker.png"_s, m_view->find(u"dockerCard"_s));
        m_state->showContainerLogs(u"console"_s, u"console"_s);
        QCOMPARE(nextNotification(), u"error: Failed to fetch logs: 403"_s);
        bool asked = false;
        connect(m_state, &AdminDashboardState::confirmationRequested, this, [&] { asked = true; });
        m_state->rebootBrainPC(); // power = off
        QTRY_VERIFY(asked);
        m_state->answerConfirmation(true);
        QCOMPARE(nextNotification(), u"error: Failed to reboot Brain PC: 403"_s);
        // A name with an encoded "/" is one name, refused, never a path to something else.
        m_state->controlService(u"nginx/../ollama"_s, RowAction::Start);
        QCOMPARE(nextNotification(), u"error: Failed to start nginx/../ollama: 403"_s);
        m_state->controlContainer(u"n8n/../netdata"_s, RowAction::Stop);
        QCOMPARE(nextNotification(), u"error: Failed to stop container: 404"_s);

        // The logs of an opened container, in the dialog.
        QVERIFY(click(u"containerRow"_s, u"netdata"_s, u"logsButton"_s));
        QTRY_VERIFY_WITH_TIMEOUT(
            m_view->dialog(u"containerLogsDialog"_s) &&
                m_view->dialog(u"containerLogsDialog"_s)->property("opened").toBool(),
            15000);
        auto* logs =
            m_view->dialog(u"containerLogsDialog"_s)->property("session").value<LogSession*>();
        QVERIFY(logs);
        QCOMPARE(
            logs->lines()->shownText(),
            u"netdata INFO  : MAIN : collecting metrics\nnetdata INFO  : HEALTH : alarm CLEAR"_s);
        m_view->waitForRepaint();
        shoot(u"brain-control-logs.png"_s);

        const QString calls = machine.calls();
        for (const QString& never :
             {u"postgresql"_s, u"POST /containers/%1"_s.arg(QString(64, u'c')),
              u"/logs"_s.prepend(QString(64, u'c')), u"Reboot"_s, u"PowerOff"_s, u"ollama"_s})
            QVERIFY2(!calls.contains(never),
                     qPrintable(never + u" reached the fakes:\n"_s + calls));
        QVERIFY(calls.contains(u"GET /containers/%1/logs"_s.arg(QString(64, u'a'))));

        QCOMPARE(brain.stop(), 0);
        // Every control request is in the journal with its client and result.
        for (const char* line :
             {"client=127.0.0.1 action=service start target=getty@tty1 result=200",
              "client=127.0.0.1 action=service stop target=postgresql result=403",
              "client=127.0.0.1 action=container stop target=n8n/../netdata result=404",
              "client=127.0.0.1 action=reboot target=machine result=403"})
            QVERIFY2(brain.log.contains(line), brain.log.constData());
    }
};

QTEST_MAIN(E2eBrainControl)
#include "e2e_brain_control.moc"

#pragma once

#include "dashboard/admin_dashboard_state.h"
#include "fixture_server.h"
#include "support/test_env.h"
#include "support/view_harness.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

// The real kavrel-brain program on a free loopback port, its config and history in a
// temporary folder.
class BrainProcess {
public:
    QString historyPath() const { return m_dir.filePath(QStringLiteral("history.db")); }
    // A private file of its folder holding `text`, e.g. a token for it or for the dashboard.
    QString privateFile(const QString& name, const QByteArray& text) const {
        QFile file(m_dir.filePath(name));
        if (!file.open(QIODevice::WriteOnly) ||
            !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
            file.write(text) != text.size())
            return {};
        return file.fileName();
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    qint64 pid() const { return m_process.processId(); }

    // The system bus and Docker socket it is to use. Without this its Docker socket is one
    // nothing listens on, and the closed config of the other tests needs no bus.
    void useMachine(const QString& busAddress, const QString& dockerSocket) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), busAddress);
        m_process.setProcessEnvironment(environment);
        m_dockerSocket = dockerSocket;
    }

    // Starts it with `extra` config lines and waits for its start line.
    bool start(const QByteArray& extra = {}) {
        // Held until the program binds it, and after it stops: a port let go may go to a
        // server of a suite running beside, which this one's clients would then talk to.
        m_reserved.emplace();
        m_port = m_reserved->port();
        QFile config(m_dir.filePath(QStringLiteral("kavrel-brain.conf")));
        if (!config.open(QIODevice::WriteOnly))
            return false;
        // A test never reaches a real Docker daemon.
        config.write(QStringLiteral("listen = 127.0.0.1:%1\ndatabase = %2\ndocker_socket = %3\n")
                         .arg(m_port)
                         .arg(historyPath(), m_dockerSocket.isEmpty()
                                                 ? m_dir.filePath(QStringLiteral("no-docker.sock"))
                                                 : m_dockerSocket)
                         .toUtf8() +
                     extra);
        config.close();
        m_process.start(QStringLiteral(KAVREL_BRAIN_EXECUTABLE),
                        {QStringLiteral("--config"), config.fileName()});
        return m_process.waitForStarted() &&
               QTest::qWaitFor(
                   [&] { return (log += m_process.readAllStandardError()).contains("started"); },
                   10000);
    }

    // Ends it as systemd would (SIGTERM); its exit code.
    int stop() {
        m_process.terminate();
        m_process.waitForFinished(5000);
        log += m_process.readAllStandardError();
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }

    QByteArray log; // what it wrote to stderr (the journal's lines)

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_dockerSocket;
    std::optional<kavrel::fixture::ReservedPort> m_reserved;
    quint16 m_port = 0;
};

// The real dashboard page on the display, connected to `url`, the system monitor open;
// holding the token in `tokenFile` when one is given.
struct DashboardOn {
    explicit DashboardOn(const QString& url, const QString& tokenFile = {})
        : state(settings(url, tokenFile), timings()), view(state) {
        view.window()->show();
    }
    static kavrel::BuiltInSettings settings(const QString& url, const QString& tokenFile) {
        kavrel::BuiltInSettings s = kavrel::test::loopbackSettings(url, url);
        s.brainTokenFile = tokenFile;
        return s;
    }
    bool connect() {
        if (!QTest::qWaitForWindowExposed(view.window()))
            return false;
        state.connectToBrainPC();
        if (!QTest::qWaitFor([&] { return state.isConnected(); }, 10000))
            return false;
        if (!state.isSystemMonitorExpanded())
            state.toggleSystemMonitor();
        return true;
    }
    static kavrel::Timings timings() {
        kavrel::Timings t; // the real periods and deadlines
        t.firstUpdateCheck = std::chrono::hours(1);
        return t;
    }

    kavrel::AdminDashboardState state;
    kavrel::test::ViewHarness view;
};

// The real program when accept() fails under it (a preloaded shim makes one call fail): a
// failure the library does not retry ends the program with a status systemd restarts it on,
// one it retries leaves it serving, and a stop asked for is still a clean one.
#include "fixture_server.h"
#include "http_exchange.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>

using namespace Qt::StringLiterals;

class TestBrainAccept : public QObject {
    Q_OBJECT

private slots:
    void acceptFails_data() {
        QTest::addColumn<int>("error"); // of the second accept(); 0: none
        QTest::addColumn<bool>("serving");
        QTest::addColumn<int>("status"); // the program's, once it ended (SIGTERM while serving)
        QTest::addColumn<QString>("line");
        const QString gone = u"error: no longer accepting connections \\(accept: %1\\)"_s;
        QTest::newRow("no buffer space")
            << ENOBUFS << false << 75 << gone.arg(QString::fromLocal8Bit(strerror(ENOBUFS)));
        QTest::newRow("connection aborted")
            << ECONNABORTED << false << 75
            << gone.arg(QString::fromLocal8Bit(strerror(ECONNABORTED)));
        QTest::newRow("too many open files, retried by the library")
            << EMFILE << true << 0 << u"stopped"_s;
        QTest::newRow("no fault, stopped") << 0 << true << 0 << u"stopped"_s;
    }
    void acceptFails() {
        QFETCH(int, error);
        QFETCH(bool, serving);
        QFETCH(int, status);
        QFETCH(QString, line);
        // Held until the program binds it: a port let go may go to a suite running beside.
        const kavrel::fixture::ReservedPort reserved;
        const quint16 port = reserved.port();
        QVERIFY(port != 0);
        QTemporaryDir dir;
        QFile config(dir.filePath(u"kavrel-brain.conf"_s));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(u"listen = 127.0.0.1:%1\ndatabase = %2\ndocker_socket = %3\n"_s.arg(port)
                         .arg(dir.filePath(u"history.db"_s), dir.filePath(u"no-docker.sock"_s))
                         .toUtf8());
        config.close();

        QProcess brain;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"LD_PRELOAD"_s, QStringLiteral(KAVREL_ACCEPT_FAULT));
        if (error != 0) {
            environment.insert(u"KAVREL_ACCEPT_FAIL_CALL"_s, u"2"_s);
            environment.insert(u"KAVREL_ACCEPT_FAIL_ERRNO"_s, QString::number(error));
        }
        brain.setProcessEnvironment(environment);
        brain.start(QStringLiteral(KAVREL_BRAIN_EXECUTABLE), {u"--config"_s, config.fileName()});
        QByteArray log;
        QVERIFY(QTest::qWaitFor(
            [&] { return (log += brain.readAllStandardError()).contains("started"); }, 10000));
        QVERIFY2(statusOf(exchange(port, get("/health"))), log.constData());
        // The second connection meets the fault, and is lost with it.
        exchange(port, get("/health"));
        if (serving) {
            QCOMPARE(statusOf(exchange(port, get("/health"))), 200);
            QCOMPARE(brain.state(), QProcess::Running);
            brain.terminate();
        }
        QVERIFY(brain.waitForFinished(10000));
        log += brain.readAllStandardError();
        QCOMPARE(brain.exitStatus(), QProcess::NormalExit);
        QCOMPARE(brain.exitCode(), status);
        QVERIFY2(QString::fromUtf8(log).contains(QRegularExpression(line)), log.constData());
    }
};

QTEST_GUILESS_MAIN(TestBrainAccept)
#include "test_brain_accept.moc"

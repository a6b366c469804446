// Self-update end to end, as a user lives it: the real application, installed as 1.0.0 in
// a temporary directory, finds 1.1.0 on the simulator's HTTPS release feed, the user
// accepts "Download" from the keyboard, the application exits, the updater installs the
// release and starts it again. Everything it writes stays inside the temporary directory
// (TMPDIR points there); every process it starts is ended by the test.
#include "platform/exe_version.h"
#include "release_feed.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace kavrel;
using namespace kavrel::sim;
using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(kavrel::sim::ReleaseFeed::Fault)

namespace {

const QString devTrust = QStringLiteral(KAVREL_DEV_TRUST_DIR);

bool run(const QString& program, const QStringList& arguments) {
    QProcess tool;
    tool.start(program, arguments);
    const bool ok = tool.waitForFinished(60000) && tool.exitStatus() == QProcess::NormalExit &&
                    tool.exitCode() == 0;
    if (!ok)
        qWarning("%s failed: %s", qPrintable(program), tool.readAllStandardError().constData());
    return ok;
}

// A copy of the application whose version note says `version`.
bool copyWithVersion(const QString& target, const QString& version) {
    QDir().mkpath(QFileInfo(target).path());
    if (!QFile::copy(QStringLiteral(KAVREL_ADMIN_EXECUTABLE), target))
        return false;
    const QByteArray text = version.toUtf8() + '\0';
    QByteArray note;
    const auto word = [&note](quint32 value) {
        note.append(reinterpret_cast<const char*>(&value), 4);
    };
    word(7);
    word(quint32(text.size()));
    word(1);
    note.append("Kavrel\0\0", 8);
    note.append(text);
    note.append(QByteArray((4 - text.size() % 4) % 4, '\0'));
    QFile file(target + u".note"_s);
    if (!file.open(QIODevice::WriteOnly) || file.write(note) != note.size())
        return false;
    file.close();
    return run(u"objcopy"_s,
               {u"--update-section"_s, u".note.kavrel.version="_s + file.fileName(), target}) &&
           QFile::remove(file.fileName());
}

// Processes whose executable is `path` (the restarted application, which no one waits for).
QList<qint64> processesRunning(const QString& path) {
    QList<qint64> pids;
    for (const QString& entry : QDir(u"/proc"_s).entryList(QDir::Dirs)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (isPid && QFileInfo(u"/proc/%1/exe"_s.arg(entry)).symLinkTarget() == path)
            pids.append(pid);
    }
    return pids;
}

// A picture of the screen for a person to look at.
void screenshot(const QString& name) {
    QDir().mkpath(QStringLiteral(KAVREL_SCREENSHOT_DIR));
    QProcess::execute(
        u"sh"_s,
        {u"-c"_s, u"xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng > '%1/%2.png'"_s.arg(
                      QStringLiteral(KAVREL_SCREENSHOT_DIR), name)});
}

} // namespace

class SelfUpdateE2E : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void acceptedUpdateIsInstalledAndStarted();
    void refusedReleaseChangesNothing_data();
    void refusedReleaseChangesNothing();

private:
    // Installs 1.0.0, publishes 1.1.0 and starts the installed application.
    void startInstalledApplication(ReleaseFeed::Fault fault);
    // Presses Return in the application's window (focus is on "Download") until the
    // release is asked for.
    void acceptTheDialog();
    qsizetype requestsFor(const QString& suffix) const;
    QStringList updateDirectories() const {
        return QDir(m_temp).entryList({u"kavrel-admin-update-*"_s},
                                      QDir::AllEntries | QDir::System);
    }

    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<ReleaseFeed> m_feed;
    QProcess m_app;
    QString m_installed;
    QString m_temp;
};

void SelfUpdateE2E::init() {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        // In CI this test is the proof that self-update works: not running it is a failure.
        if (qEnvironmentVariableIsSet("CI"))
            QFAIL("needs an X display (CI is set: run it under xvfb-run)");
        QSKIP("needs an X display: run under xvfb-run");
    }
    m_root = std::make_unique<QTemporaryDir>();
    m_installed = m_root->filePath(u"Kavrel Admin/kavrel-admin"_s);
    m_temp = m_root->filePath(u"tmp"_s);
    QVERIFY(QDir().mkpath(m_temp));
}

void SelfUpdateE2E::cleanup() {
    if (m_app.state() != QProcess::NotRunning) {
        m_app.kill();
        m_app.waitForFinished(5000);
    }
    if (!m_installed.isEmpty()) {
        for (qint64 pid : processesRunning(m_installed))
            ::kill(pid_t(pid), SIGTERM);
        QTRY_VERIFY_WITH_TIMEOUT(processesRunning(m_installed).isEmpty(), 5000);
    }
    m_feed.reset();
}

qsizetype SelfUpdateE2E::requestsFor(const QString& suffix) const {
    return std::count_if(m_feed->requests().begin(), m_feed->requests().end(),
                         [&](const auto& r) { return r.path.endsWith(suffix.toUtf8()); });
}

void SelfUpdateE2E::startInstalledApplication(ReleaseFeed::Fault fault) {
    QVERIFY(copyWithVersion(m_installed, u"1.0.0"_s));
    QCOMPARE(applicationVersion(m_installed), u"1.0.0"_s);

    const QString published = m_root->filePath(u"release/app/kavrel-admin"_s);
    const QString zip = m_root->filePath(u"release/kavrel-admin-1.1.0.zip"_s);
    QVERIFY(copyWithVersion(published, u"1.1.0"_s));
    QVERIFY(run(QStringLiteral(KAVREL_RELEASE_TOOL),
                {u"pack"_s, QFileInfo(published).path(), zip, u"--key"_s,
                 devTrust + u"/release-key.pem"_s, u"--version"_s, u"1.1.0"_s}));

    ReleaseFeed::Options options;
    options.port = KAVREL_RELEASE_PORT;
    options.owner = QStringLiteral(KAVREL_RELEASE_OWNER);
    options.version = u"1.1.0"_s;
    options.zipFile = zip;
    options.releaseKeyFile = devTrust + u"/release-key.pem"_s;
    options.certificateFile = devTrust + u"/server.pem"_s;
    options.keyFile = devTrust + u"/server.key"_s;
    m_feed = std::make_unique<ReleaseFeed>(options);
    QVERIFY2(m_feed->error().isEmpty(), qPrintable(m_feed->error()));
    m_feed->setFault(fault);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"TMPDIR"_s, m_temp);
    env.insert(u"XDG_CACHE_HOME"_s, m_temp); // where the update's private directory is made
    // Never the user's own config: it may hold the Brain PC's token.
    env.insert(u"XDG_CONFIG_HOME"_s, m_temp);
    env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    env.insert(u"QT_LOGGING_RULES"_s, u"kavrel.update.debug=true"_s);
    m_app.setProcessEnvironment(env);
    m_app.setWorkingDirectory(m_root->path());
    m_app.setProcessChannelMode(QProcess::MergedChannels);
    m_app.start(m_installed, {});
    QVERIFY(m_app.waitForStarted(10000));

    // The first check runs 3 s after start.
    QTRY_VERIFY_WITH_TIMEOUT(requestsFor(u"/releases/latest"_s) == 1, 20000);
}

void SelfUpdateE2E::acceptTheDialog() {
    for (int attempt = 0; attempt < 4 && requestsFor(u".zip"_s) == 0; ++attempt) {
        QTest::qWait(1500); // the answer is in; give the dialog its first frames
        if (attempt == 0)
            screenshot(u"e2e-update-dialog"_s);
        QVERIFY(
            run(u"xdotool"_s, {u"search"_s, u"--sync"_s, u"--onlyvisible"_s, u"--pid"_s,
                               QString::number(m_app.processId()), u"--name"_s, u"^Kavrel Admin$"_s,
                               u"windowfocus"_s, u"--sync"_s, u"key"_s, u"Return"_s}));
        (void)QTest::qWaitFor([&] { return requestsFor(u".zip"_s) > 0; }, 3000);
    }
    QCOMPARE(requestsFor(u".zip"_s), 1);
}

void SelfUpdateE2E::acceptedUpdateIsInstalledAndStarted() {
    startInstalledApplication(ReleaseFeed::Fault::None);
    if (!QTest::currentTestFailed())
        acceptTheDialog();
    if (QTest::currentTestFailed())
        return;

    // Waits with the event loop running: the feed in this process serves the download.
    QTRY_VERIFY_WITH_TIMEOUT(m_app.state() == QProcess::NotRunning, 60000);
    QCOMPARE(m_app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_app.exitCode(), 0);

    // The updater waits for the exit, copies, starts the new version and cleans up.
    QTRY_COMPARE_WITH_TIMEOUT(applicationVersion(m_installed), u"1.1.0"_s, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!processesRunning(m_installed).isEmpty(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(requestsFor(u"/releases/latest"_s) == 2, 20000); // its own first check
    // The updater removed the update's private directory, itself with it.
    QTRY_COMPARE_WITH_TIMEOUT(updateDirectories(), QStringList(), 10000);
    QTest::qWait(1000);
    screenshot(u"e2e-restarted-1.1.0"_s);
}

void SelfUpdateE2E::refusedReleaseChangesNothing_data() {
    QTest::addColumn<ReleaseFeed::Fault>("fault");
    QTest::newRow("tampered") << ReleaseFeed::Fault::TamperedZip;
    QTest::newRow("an older release replayed as the new one") << ReleaseFeed::Fault::Replayed;
}

void SelfUpdateE2E::refusedReleaseChangesNothing() {
    QFETCH(ReleaseFeed::Fault, fault);
    startInstalledApplication(fault);
    QFile before(m_installed);
    QVERIFY(before.open(QIODevice::ReadOnly));
    const QByteArray installedBytes = before.readAll();
    if (!QTest::currentTestFailed())
        acceptTheDialog();
    if (QTest::currentTestFailed())
        return;

    QByteArray output;
    QTRY_VERIFY_WITH_TIMEOUT((output += m_app.readAll()).contains("[UpdateService] Install error"),
                             15000);
    // A fixed wait is the assertion: the notification is on screen, the process does not end.
    QTest::qWait(1500);
    screenshot(u"e2e-refused-release"_s);
    QCOMPARE(m_app.state(), QProcess::Running);
    QFile after(m_installed);
    QVERIFY(after.open(QIODevice::ReadOnly));
    QVERIFY(after.readAll() == installedBytes);
    QCOMPARE(updateDirectories(), QStringList()); // the refused update left nothing behind
}

QTEST_GUILESS_MAIN(SelfUpdateE2E)
#include "e2e_self_update.moc"

// Self-update of the Windows program end to end, under Wine: the release folder of the
// Windows build (1.0.0) copied into a temporary folder, or installed by its setup, the
// simulator's HTTPS release feed offering the Windows 1.1.0 release, "Download" accepted
// from the keyboard; the program downloads, verifies and stages the release, writes and
// starts the batch updater and exits with 0; the updater copies the new files over the
// folder and starts 1.1.0. Installed by the setup, the folder is then uninstalled quietly,
// and nothing of the program may be left, what only 1.1.0 brought included. A Linux program
// (it serves the feed as the Linux twin does); the Windows tree's ctest runs it with
//   KAVREL_WINE_RUN          the tree's wine-run
//   KAVREL_WINDOWS_RELEASE   the release folder of 1.0.0
//   KAVREL_WINDOWS_SETUP     (optional) its installer: the installation is the installer's
//   KAVREL_WINDOWS_NEXT      the release ZIP of 1.1.0
//   KAVREL_WINDOWS_NEXT_DIR  its folder, to compare the installation with
//   KAVREL_DEV_TRUST_DIR     the trust material both trees share
//   KAVREL_WINDOWS_STAND_IN  wine/stand_in.cpp built for Windows
// Wine's tasklist is a stub, its find rejects /N and it has no timeout: the updater finds
// stand-ins for them in its working directory (the program's), whose tasklist lists the
// program while this test says it runs and whose timeout waits as Windows' does, so that
// the updater gives the program its 31 seconds to end. A program that has ended under Wine
// (its exit code given) may leave its process behind, its OpenGL threads waiting: this test
// ends it.
#include "release_feed.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace kavrel::sim;
using namespace Qt::StringLiterals;

namespace {

// The user's own file beside an installation, which no uninstaller may touch.
constexpr char usersToken[] = "the user's own token\n";

QString given(const char* name) {
    return qEnvironmentVariable(name);
}

bool copyFolder(const QString& from, const QString& to) {
    QDirIterator files(from, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString file = files.next();
        const QString target = to + file.mid(from.size());
        if (!QDir().mkpath(QFileInfo(target).path()) || !QFile::copy(file, target))
            return false;
    }
    return true;
}

QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The files of `release` that `folder` lacks or holds other bytes for.
QStringList differences(const QString& release, const QString& folder) {
    QStringList differing;
    QDirIterator files(release, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString file = files.next().mid(release.size());
        if (!QFile::exists(folder + file) || contentOf(folder + file) != contentOf(release + file))
            differing.append(file);
    }
    return differing;
}

// A Windows program's output under Wine, run to its end; empty when it fails.
QString wineOutput(const QStringList& arguments) {
    QProcess wine;
    wine.start(given("KAVREL_WINE_RUN"), arguments);
    if (!wine.waitForFinished(120000) || wine.exitStatus() != QProcess::NormalExit ||
        wine.exitCode() != 0)
        return {};
    return QString::fromLocal8Bit(wine.readAllStandardOutput()).trimmed();
}

// %NAME% of the Wine user's.
QString windowsVariable(const char* name) {
    return wineOutput({u"cmd"_s, u"/c"_s, u"echo %%1%"_s.arg(QLatin1String(name))});
}

// Where a Windows path is on this side.
QString unixPath(const QString& windows) {
    return windows.isEmpty() ? QString() : wineOutput({u"winepath"_s, u"-u"_s, windows});
}

// Wine's processes whose command line names one of `needles` (the installed program, started
// by the updater, which no one waits for), with "/" for "\\".
QList<qint64> processesNaming(const QStringList& needles) {
    QList<qint64> pids;
    for (const QString& entry : QDir(u"/proc"_s).entryList(QDir::Dirs)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid || pid == QCoreApplication::applicationPid())
            continue;
        QByteArray line = contentOf(u"/proc/%1/cmdline"_s.arg(entry));
        line.replace('\0', ' ').replace('\\', '/');
        if (std::any_of(needles.begin(), needles.end(),
                        [&](const QString& needle) { return line.contains(needle.toUtf8()); }))
            pids.append(pid);
    }
    return pids;
}

void screenshot(const QString& path) {
    QProcess::execute(
        u"sh"_s,
        {u"-c"_s, u"xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng > '%1'"_s.arg(path)});
}

} // namespace

class WindowsSelfUpdateE2E : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void acceptedUpdateIsInstalledAndStarted();

private:
    void uninstallLeavesTheUsersFileAlone();
    qsizetype requestsFor(const QString& suffix) const {
        return std::count_if(m_feed->requests().begin(), m_feed->requests().end(),
                             [&](const auto& r) { return r.path.endsWith(suffix.toUtf8()); });
    }
    // Return into the program's window (the focus is on "Download" while the dialog is open),
    // on the display of this test alone; the window may need a moment to be focusable.
    bool pressReturn() {
        for (int attempt = 0; attempt < 5; ++attempt) {
            QProcess tool;
            tool.start(u"xdotool"_s,
                       {u"search"_s, u"--sync"_s, u"--onlyvisible"_s, u"--name"_s,
                        u"^Kavrel Admin$"_s, u"windowfocus"_s, u"--sync"_s, u"key"_s, u"Return"_s});
            if (tool.waitForFinished(20000) && tool.exitCode() == 0)
                return true;
            QTest::qWait(1000);
        }
        return false;
    }

    // The setup's quiet install into %LOCALAPPDATA%\Programs\Kavrel Admin, beside a file of
    // the user's own in %APPDATA%\Kavrel Admin.
    void install() {
        const QString local = windowsVariable("LOCALAPPDATA");
        const QString roaming = unixPath(windowsVariable("APPDATA"));
        QVERIFY2(!local.isEmpty() && !roaming.isEmpty(), "Wine names no user folders");
        m_folderWindows = local + uR"(\Programs\Kavrel Admin)"_s;
        m_folder = unixPath(m_folderWindows);
        QVERIFY2(!QFileInfo::exists(m_folder), qPrintable(m_folder));
        m_usersFile = roaming + u"/Kavrel Admin/brain-token"_s;
        QVERIFY(QDir().mkpath(QFileInfo(m_usersFile).path()));
        QFile token(m_usersFile);
        QVERIFY(token.open(QIODevice::WriteOnly) &&
                token.write(usersToken) == qint64(sizeof usersToken - 1));
        token.close();
        QProcess setup;
        setup.start(given("KAVREL_WINE_RUN"), {given("KAVREL_WINDOWS_SETUP"), u"/S"_s});
        QVERIFY(setup.waitForFinished(120000));
        QCOMPARE(setup.exitCode(), 0);
        const QStringList missing = differences(given("KAVREL_WINDOWS_RELEASE"), m_folder);
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(u' ')));
    }

    // The installed program's processes, by the folder as this side or Windows names it.
    QList<qint64> programProcesses() const {
        return processesNaming({m_folder, QString(m_folderWindows).replace(u'\\', u'/')});
    }

    QTemporaryDir m_root;
    std::unique_ptr<ReleaseFeed> m_feed;
    QProcess m_app;
    QString m_folder; // the installation: "Kavrel Admin" in the temporary folder or the setup's
    QString m_folderWindows; // the same, as Windows names it
    QString m_usersFile;     // the user's own file beside a setup's installation
    QString m_tools;         // the program's working directory, with the stand-ins
};

void WindowsSelfUpdateE2E::initTestCase() {
    for (const char* name :
         {"KAVREL_WINE_RUN", "KAVREL_WINDOWS_RELEASE", "KAVREL_WINDOWS_NEXT",
          "KAVREL_WINDOWS_NEXT_DIR", "KAVREL_DEV_TRUST_DIR", "KAVREL_WINDOWS_STAND_IN", "DISPLAY"})
        QVERIFY2(!given(name).isEmpty(), name);
    QVERIFY(m_root.isValid());
    if (given("KAVREL_WINDOWS_SETUP").isEmpty()) {
        m_folder = m_root.filePath(u"Kavrel Admin"_s);
        m_folderWindows = u"Z:"_s + QString(m_folder).replace(u'/', u'\\');
        QVERIFY(copyFolder(given("KAVREL_WINDOWS_RELEASE"), m_folder));
    } else {
        install();
    }
    m_tools = m_root.filePath(u"tools"_s);
    QVERIFY(QDir().mkpath(m_tools));
    for (const char* command : {"tasklist", "find", "timeout"})
        QVERIFY(QFile::copy(given("KAVREL_WINDOWS_STAND_IN"),
                            m_tools + u'/' + QLatin1String(command) + u".exe"_s));
    QFile running(m_tools + u"/running.txt"_s);
    QVERIFY(running.open(QIODevice::WriteOnly));
}

void WindowsSelfUpdateE2E::cleanup() {
    if (m_app.state() != QProcess::NotRunning) {
        m_app.kill();
        m_app.waitForFinished(5000);
    }
    for (qint64 pid : programProcesses())
        ::kill(pid_t(pid), SIGKILL);
    m_feed.reset();
}

void WindowsSelfUpdateE2E::acceptedUpdateIsInstalledAndStarted() {
    const QString trust = given("KAVREL_DEV_TRUST_DIR");
    ReleaseFeed::Options options;
    options.version = u"1.1.0"_s;
    options.zipFile = given("KAVREL_WINDOWS_NEXT");
    options.releaseKeyFile = trust + u"/release-key.pem"_s;
    options.certificateFile = trust + u"/server.pem"_s;
    options.keyFile = trust + u"/server.key"_s;
    m_feed = std::make_unique<ReleaseFeed>(options);
    QVERIFY2(m_feed->error().isEmpty(), qPrintable(m_feed->error()));

    const QString exe = m_folder + u"/kavrel-admin.exe"_s;
    const QByteArray installed = contentOf(exe);
    const QString nextRelease = given("KAVREL_WINDOWS_NEXT_DIR");
    const QByteArray next = contentOf(nextRelease + u"/kavrel-admin.exe"_s);
    QVERIFY(!installed.isEmpty() && !next.isEmpty() && installed != next);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"QT_LOGGING_RULES"_s, u"kavrel.update.debug=true"_s);
    m_app.setProcessEnvironment(env);
    m_app.setWorkingDirectory(m_tools);
    m_app.setProcessChannelMode(QProcess::MergedChannels);
    // The moment Wine gives the exit code the program has ended, as tasklist then says: the
    // updater, which asks once a second, goes on at its next question.
    connect(&m_app, &QProcess::finished, this, [this] {
        for (qint64 pid : programProcesses())
            ::kill(pid_t(pid), SIGKILL);
        QFile::remove(m_tools + u"/running.txt"_s);
    });
    m_app.start(given("KAVREL_WINE_RUN"), {exe});
    QVERIFY(m_app.waitForStarted(10000));
    // The first check runs 3 s after start; Wine takes a few seconds to start a program.
    QTRY_VERIFY_WITH_TIMEOUT(requestsFor(u"/releases/latest"_s) == 1, 60000);

    // Wine under load may take a while to show the dialog: Return until the download starts.
    for (int attempt = 0; attempt < 10 && requestsFor(u".zip"_s) == 0; ++attempt) {
        QTest::qWait(2000); // the dialog's first frames
        QVERIFY(pressReturn());
        (void)QTest::qWaitFor([&] { return requestsFor(u".zip"_s) > 0; }, 3000);
    }
    QCOMPARE(requestsFor(u".zip"_s), 1);

    // The feed in this process serves the download while this waits.
    QTRY_VERIFY_WITH_TIMEOUT(m_app.state() == QProcess::NotRunning, 90000);
    const QByteArray output = m_app.readAll();
    QVERIFY2(output.contains("[UpdateService] Launched updater script"), output.constData());
    QCOMPARE(m_app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_app.exitCode(), 0);
    QVERIFY(!QFile::exists(m_tools + u"/running.txt"_s));

    // The updater copies the release over the folder and starts it; 1.1.0 then makes its
    // own first check, and finds nothing newer than itself: its version is its resource's.
    QTRY_VERIFY_WITH_TIMEOUT(!programProcesses().isEmpty(), 90000);
    QTRY_VERIFY_WITH_TIMEOUT(requestsFor(u"/releases/latest"_s) == 2, 60000);
    // All of 1.1.0, what 1.0.0 lacks too (xcopy's /E /I); looked at once the updater has
    // started it, as while it copies a file the two have alike is rewritten.
    const QStringList notCopied = differences(nextRelease, m_folder);
    QVERIFY2(notCopied.isEmpty(), qPrintable(notCopied.join(u' ')));
    QTest::qWait(3000);
    screenshot(m_root.filePath(u"restarted.png"_s));
    if (!given("KAVREL_SCREENSHOT").isEmpty())
        QFile::copy(m_root.filePath(u"restarted.png"_s), given("KAVREL_SCREENSHOT"));
    // Were it to take itself for 1.0.0, the dialog would be open again and Return would
    // download once more.
    QVERIFY(pressReturn());
    QTest::qWait(3000);
    QCOMPARE(requestsFor(u".zip"_s), 1);
    if (!m_usersFile.isEmpty())
        uninstallLeavesTheUsersFileAlone();
}

// The quiet uninstall, once 1.1.0 has ended (the uninstaller refuses a running program): its
// list is 1.0.0's, and it removes what 1.1.0 brought by the list 1.1.0 carries. It hands over
// to a copy of itself in %TEMP% and returns at once: the folder goes a moment later.
void WindowsSelfUpdateE2E::uninstallLeavesTheUsersFileAlone() {
    for (qint64 pid : programProcesses())
        ::kill(pid_t(pid), SIGKILL);
    QTRY_VERIFY_WITH_TIMEOUT(programProcesses().isEmpty(), 10000);
    QProcess uninstall;
    uninstall.start(given("KAVREL_WINE_RUN"), {m_folder + u"/uninstall.exe"_s, u"/S"_s});
    QVERIFY(uninstall.waitForFinished(60000));
    QCOMPARE(uninstall.exitCode(), 0);
    const auto leftOver = [&] {
        QStringList left;
        QDirIterator entries(m_folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                             QDirIterator::Subdirectories);
        while (entries.hasNext())
            left.append(entries.next().mid(m_folder.size()));
        return left.join(u' ');
    };
    QTRY_VERIFY2_WITH_TIMEOUT(!QFileInfo::exists(m_folder), qPrintable(leftOver()), 60000);
    QCOMPARE(contentOf(m_usersFile), QByteArray(usersToken));
}

QTEST_GUILESS_MAIN(WindowsSelfUpdateE2E)
#include "e2e_windows_self_update.moc"

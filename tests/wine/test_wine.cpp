// The Windows code paths under Wine: the Windows build's version reader on real version
// resources, and the updater script that UpdateService writes, run by Wine's cmd over a
// fake installation and started the way the service starts it.
//
// Wine 8 runs cmd scripts, but some of the commands the script uses do not behave as on
// Windows, and nothing here asserts what rests on them:
// - tasklist is a stub and find rejects /N, so the waiting loop never sees a running
//   application (the check fails, which the script reads as "closed");
// - there is no timeout command: each one-second wait is an error the script walks past;
// - xcopy reports success after a failed copy;
// - "(goto) 2>nul & del "%~f0"" leaves the script file in place.
// Where the script's own logic depends on these commands, stand-ins (stand_in.cpp) take
// their place from cmd's working directory, which cmd searches before the system's.
#include "updates/update_service.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

using namespace kavrel;
using namespace Qt::StringLiterals;

namespace {

const QString programs = QStringLiteral(KAVREL_WINDOWS_PROGRAMS);

struct WineRun {
    bool finished = false;
    int exitCode = -1;
    QString output; // standard output and error, line breaks without carriage returns
    qint64 milliseconds = 0;
};

// Runs a Windows program under Wine with no input, as the updater script has none.
WineRun wine(const QStringList& arguments, const QString& workingDirectory = {},
             int timeoutMs = 60000) {
    QProcess process;
    process.setProgram(QStringLiteral(KAVREL_WINE));
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(workingDirectory);
    QElapsedTimer clock;
    clock.start();
    process.start();
    WineRun run;
    run.finished = process.waitForFinished(timeoutMs);
    run.milliseconds = clock.elapsed();
    if (!run.finished) {
        process.kill();
        process.waitForFinished();
    }
    run.exitCode = process.exitCode();
    run.output = QString::fromLocal8Bit(process.readAll()).remove(u'\r');
    return run;
}

// Runs a tool to its end with its output captured: a wineserver it starts must not hold
// this test's own output open, or ctest would wait for it.
int runTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    return process.waitForFinished(60000) ? process.exitCode() : -1;
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).path()) &&
           file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

using Tree = QMap<QString, QByteArray>; // "/"-separated relative path → contents

Tree readTree(const QString& root) {
    Tree tree;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        tree.insert(QDir(root).relativeFilePath(path), readFile(path));
    }
    return tree;
}

bool writeTree(const QString& root, const Tree& tree) {
    if (!QDir(root).removeRecursively())
        return false;
    for (auto it = tree.begin(); it != tree.end(); ++it)
        if (!writeFile(root + u'/' + it.key(), it.value()))
            return false;
    return true;
}

} // namespace

class TestWine : public QObject {
    Q_OBJECT

    QString m_driveC;
    // A user name with a blank, so the staging and script paths have one too; the staging
    // path mixes separators as the service forms it from the platform's temporary directory.
    const QString m_tempWin = uR"(C:\users\Jan Kowalski\Temp)"_s;
    const QString m_exeWin = uR"(C:\Program Files\Kavrel Admin\kavrel_admin.exe)"_s;
    const QString m_stagingWin = m_tempWin + u"/kavrel_update_staging"_s;
    QString m_temp, m_appDir, m_staging, m_work; // where they are on this side
    Tree m_installed, m_staged;

    // The Unix path of a path on Wine's drive C:, whichever separators it uses.
    QString unixPath(const QString& windowsPath) const {
        Q_ASSERT(windowsPath.startsWith(u"C:\\"_s));
        return m_driveC + u'/' + QString(windowsPath).mid(3).replace(u'\\', u'/');
    }

    static QString zPath(const QString& unix) {
        return u"Z:"_s + QString(unix).replace(u'/', u'\\');
    }

    bool prepareUpdate() const {
        return writeTree(m_appDir, m_installed) && writeTree(m_staging, m_staged);
    }

    // Runs the command the service hands to its starter through Wine, the script path in
    // the form the service would have written on Windows. On Windows the starter puts the
    // arguments on the command line as they are; a line of a batch file is read by the
    // same rules, so the command goes there rather than through Wine's own quoting.
    WineRun runStarted(const QString& program, QStringList arguments) const {
        QString& script = arguments.last();
        script.replace(m_driveC, u"C:"_s);
        script.replace(u'/', u'\\');
        const QString line = QStringList(QStringList{program} + arguments).join(u' ');
        if (!writeFile(m_work + u"/start_chain.bat"_s, "@" + line.toUtf8() + "\r\n"))
            return {};
        return wine({u"cmd.exe"_s, u"/c"_s, u"C:\\kavrel-tests\\start_chain.bat"_s}, m_work, 20000);
    }

    UpdateEnvironment environment(UpdateEnvironment::Starter starter,
                                  const QString& tempDir = {}) const {
        UpdateEnvironment env;
        env.tempDir = tempDir.isEmpty() ? m_temp : tempDir;
        env.executablePath = m_exeWin;
        env.shell = UpdateEnvironment::Shell::Cmd;
        env.startDetached = std::move(starter);
        return env;
    }

    void compareTree(const QString& root, const Tree& expected) {
        const Tree actual = readTree(root);
        QCOMPARE(actual.keys(), expected.keys());
        for (auto it = expected.begin(); it != expected.end(); ++it)
            QVERIFY2(actual.value(it.key()) == it.value(), qPrintable(it.key()));
    }

    void verifyInstalled() {
        // The new executable writes its own path beside itself once started.
        QTRY_COMPARE_WITH_TIMEOUT(readFile(m_appDir + u"/started.txt"_s), m_exeWin.toUtf8(), 20000);
        Tree expected = m_installed;
        expected.insert(m_staged);
        expected.insert(u"started.txt"_s, m_exeWin.toUtf8());
        compareTree(m_appDir, expected);
    }

private slots:
    void initTestCase() {
        const QString prefix = qEnvironmentVariable("WINEPREFIX");
        QVERIFY2(!prefix.isEmpty() && QDir(prefix + u"/drive_c"_s).exists(),
                 "Run through ctest: its wine_prefix fixture sets up $WINEPREFIX");
        m_driveC = prefix + u"/drive_c"_s;
        m_temp = unixPath(m_tempWin);
        m_appDir = QFileInfo(unixPath(m_exeWin)).path();
        m_staging = unixPath(m_stagingWin);
        m_work = m_driveC + u"/kavrel-tests"_s;
        QVERIFY(QDir().mkpath(m_temp) && QDir().mkpath(m_work));

        m_installed = {
            {u"kavrel_admin.exe"_s, "old build, not a program"},
            {u"readme.txt"_s, "old readme"},
            {u"data/config.json"_s, R"({"old": true})"},
            {u"user notes.txt"_s, "not part of a release: stays"},
        };
        m_staged = {
            {u"kavrel_admin.exe"_s, readFile(programs + u"/started_marker.exe"_s)},
            {u"readme.txt"_s, "new readme\r\n"},
            {u"data/config.json"_s, R"({"new": true})"},
            {u"data/nested/deep/table.bin"_s, QByteArray("\0\1\2\r\n\xff", 6)},
            {u"plug ins/extra file.txt"_s, "in a new folder with a blank"},
        };
        QVERIFY(m_staged.value(u"kavrel_admin.exe"_s).startsWith("MZ"));

        // One server for the whole run: starting it for each program costs seconds.
        QCOMPARE(runTool(QStringLiteral(KAVREL_WINESERVER), {u"-p"_s}), 0);
    }

    void cleanupTestCase() { runTool(QStringLiteral(KAVREL_WINESERVER), {u"-k"_s}); }

    void productVersion_data() {
        QTest::addColumn<QString>("probe");    // which build of version_probe.cpp
        QTest::addColumn<QString>("file");     // whose version it reads; empty: its own
        QTest::addColumn<QString>("expected"); // "absent": the header keeps 1.0.0

        const QString blanks = uR"(C:\Program Files\Kavrel Probe\)"_s;
        QTest::newRow("own resource 2.1.0+5, build number cut off") << "versioned_probe.exe"
                                                                    << ""
                                                                    << "2.1.0";
        QTest::newRow("own executable without version information") << "plain_probe.exe"
                                                                    << ""
                                                                    << "absent";
        QTest::newRow("another executable, path with blanks")
            << "plain_probe.exe" << blanks + u"versioned probe.exe"_s << "2.1.0";
        QTest::newRow("Polish code page 1250, cut at the first +")
            << "plain_probe.exe" << zPath(programs + u"/other_language.dll"_s) << "3.0.0-beta";
        QTest::newRow("missing file") << "plain_probe.exe" << blanks + u"missing.exe"_s << "absent";
        QTest::newRow("not an executable")
            << "plain_probe.exe" << blanks + u"readme.txt"_s << "absent";
    }

    void productVersion() {
        QFETCH(QString, probe);
        QFETCH(QString, file);
        QFETCH(QString, expected);

        const QString dir = unixPath(uR"(C:\Program Files\Kavrel Probe)"_s);
        QVERIFY(writeFile(dir + u"/versioned probe.exe"_s,
                          readFile(programs + u"/versioned_probe.exe"_s)));
        QVERIFY(writeFile(dir + u"/readme.txt"_s, "MZ and then nothing a loader could use"));

        QStringList arguments{programs + u'/' + probe};
        if (!file.isEmpty())
            arguments << file;
        const WineRun run = wine(arguments);
        QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.output));
        QCOMPARE(run.output, expected + u'\n');
    }

    // The script that updaterBatchScript() writes, run by Wine's cmd directly so that its
    // messages can be read.
    void updaterScript_data() {
        QTest::addColumn<QStringList>("standIns"); // commands replaced from the working directory
        QTest::addColumn<bool>("appRunning");      // what the tasklist stand-in reports
        QTest::addColumn<bool>("installs");
        QTest::addColumn<QStringList>("printed");
        QTest::addColumn<QStringList>("notPrinted");
        QTest::addColumn<int>("waits"); // one-second waits the script asked for; -1: not counted

        const QStringList success{u"Application closed."_s, u"Update installed successfully!"_s,
                                  u"Starting Kavrel Admin..."_s};
        const QStringList standIns{u"tasklist"_s, u"find"_s, u"timeout"_s};
        QTest::newRow("Wine's own commands")
            << QStringList() << false << true << success << QStringList() << -1;
        QTest::newRow("application already gone")
            << standIns << false << true << success << QStringList() << 2;
        QTest::newRow("application never exits: gives up after 31 waits")
            << standIns << true << false << QStringList{u"Timeout waiting for app to close"_s}
            << QStringList{u"Application closed."_s, u"Starting Kavrel Admin..."_s} << 31;
        QTest::newRow("copy fails: nothing started")
            << QStringList{u"xcopy"_s} << false << false
            << QStringList{u"Installing update..."_s, u"ERROR: Failed to copy update files"_s}
            << QStringList{u"Update installed successfully!"_s, u"Starting Kavrel Admin..."_s}
            << -1;
    }

    void updaterScript() {
        QFETCH(QStringList, standIns);
        QFETCH(bool, appRunning);
        QFETCH(bool, installs);
        QFETCH(QStringList, printed);
        QFETCH(QStringList, notPrinted);
        QFETCH(int, waits);

        QVERIFY(prepareUpdate());
        const QString tools = m_work + u"/tools"_s;
        QVERIFY(QDir(tools).removeRecursively() && QDir().mkpath(tools));
        for (const QString& name : standIns)
            QVERIFY(QFile::copy(programs + u"/stand_in.exe"_s, tools + u'/' + name + u".exe"_s));
        if (appRunning)
            QVERIFY(writeFile(tools + u"/running.txt"_s, {}));

        const std::optional<QByteArray> script = updaterBatchScript(m_exeWin, m_stagingWin);
        QVERIFY(script);
        QVERIFY(writeFile(m_temp + u"/kavrel_updater.bat"_s, *script));
        const WineRun run =
            wine({u"cmd.exe"_s, u"/c"_s, m_tempWin + u"\\kavrel_updater.bat"_s}, tools);
        QVERIFY2(run.finished, qPrintable(run.output));

        const QStringList lines = run.output.split(u'\n');
        for (const QString& line : printed)
            QVERIFY2(lines.contains(line), qPrintable(line + u" missing from:\n"_s + run.output));
        for (const QString& line : notPrinted)
            QVERIFY2(!lines.contains(line), qPrintable(line + u" printed:\n"_s + run.output));
        if (waits >= 0)
            QVERIFY2(readFile(tools + u"/timeout.log"_s).count('\n') == waits,
                     qPrintable(readFile(tools + u"/timeout.log"_s) + run.output));
        if (installs)
            verifyInstalled();
        else
            compareTree(m_appDir, m_installed);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(!QFileInfo::exists(m_staging)); // removed on every path
    }

    // The whole hand-over: _launchUpdater writes the script and starts it through the
    // interpreter chain; the script then installs on its own. The script's directory may
    // hold what a Windows user name may: blanks, "&" and parentheses.
    void handOver_data() {
        QTest::addColumn<QString>("scriptDirWin");
        QTest::newRow("blank") << m_tempWin;
        QTest::newRow("& ( )") << uR"(C:\users\Jan&Co (1)\Temp)"_s;
    }

    void handOver() {
        QFETCH(QString, scriptDirWin);
        QVERIFY(prepareUpdate());
        const QString scriptDir = unixPath(scriptDirWin);
        QVERIFY(QDir().mkpath(scriptDir));
        WineRun chain;
        UpdateService service(environment(
            [&](const QString& program, const QStringList& arguments) {
                chain = runStarted(program, arguments);
                return chain.finished && chain.exitCode == 0 ? QString() : chain.output;
            },
            scriptDir));

        QVERIFY(service._launchUpdater(m_stagingWin));
        verifyInstalled();
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(m_staging), 20000);
    }

    // "cmd.exe /c start /min cmd /c call <script>" comes back while the script it started is
    // still running, and the script goes on to its end on its own. The script here waits
    // for a signal file, so it cannot end before the chain has come back.
    void launchChainDetaches() {
        const QString signalDir = m_temp + u"/signals"_s;
        QVERIFY(QDir(signalDir).removeRecursively() && QDir().mkpath(signalDir));
        const QString signalsWin = m_tempWin + u"\\signals\\"_s;
        const QByteArray waiting = (u"@echo off\n"
                                    u"echo started> \"%1started.txt\"\n"
                                    u":wait\n"
                                    u"if not exist \"%1go.txt\" goto wait\n"
                                    u"echo done> \"%1done.txt\"\n"_s.arg(signalsWin))
                                       .toUtf8();

        WineRun chain;
        UpdateService service(
            environment([&](const QString& program, const QStringList& arguments) {
                if (!writeFile(QString(arguments.last()).remove(u'"'), waiting))
                    return u"cannot replace the script"_s;
                chain = runStarted(program, arguments);
                return chain.finished ? QString() : u"the chain did not come back"_s;
            }));

        const bool launched = service._launchUpdater(m_stagingWin);
        // Release the script whatever happened, so that no process is left spinning.
        const auto release = qScopeGuard([&] { writeFile(signalDir + u"/go.txt"_s, {}); });
        QVERIFY2(launched, qPrintable(chain.output));
        QCOMPARE(chain.exitCode, 0);
        QVERIFY2(chain.milliseconds < 15000, qPrintable(QString::number(chain.milliseconds)));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(signalDir + u"/started.txt"_s), 20000);
        QVERIFY(!QFile::exists(signalDir + u"/done.txt"_s));

        QVERIFY(writeFile(signalDir + u"/go.txt"_s, {}));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(signalDir + u"/done.txt"_s), 20000);
    }
};

QTEST_GUILESS_MAIN(TestWine)
#include "test_wine.moc"

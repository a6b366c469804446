// What another local user can do to an update through the directories it works in: plant
// links at the names it writes, pre-create those names, or race links while it runs.
#include "platform/detached_start.h"
#include "support/update_fixture.h"
#include "updates/update_service.h"
#include "updates/work_place.h"

#include <QBuffer>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <qcoro/qcorotask.h>
#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace kavrel;
using namespace kavrel::test;
using namespace Qt::StringLiterals;

namespace {

// The neighbour: a system account with no rights of its own.
constexpr uid_t neighbourId = 65534;

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes, QFile::Permissions extra = {}) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    return !extra || file.setPermissions(file.permissions() | extra);
}

bool setMode(const QString& path, mode_t mode) {
    return chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// Files and directories below `dir` with their contents, links as "-> target".
QMap<QString, QByteArray> snapshot(const QString& dir) {
    QMap<QString, QByteArray> found;
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        found.insert(QDir(dir).relativeFilePath(path), info.isSymLink()
                                                           ? "-> " + info.symLinkTarget().toUtf8()
                                                       : info.isDir() ? QByteArray("dir")
                                                                      : readFile(path));
    }
    return found;
}

// Only root can act as the neighbour. Where the suite must prove these attacks (CI), not
// being able to is a failure.
bool canBecomeNeighbour() {
    if (geteuid() == 0)
        return true;
    if (qEnvironmentVariableIsSet("CI"))
        qFatal("CI runs as root so that a second user can attack the update; this run is not");
    return false;
}

struct Release {
    QByteArray zip;
    QByteArray signature;
    QString publicKeyHex;
};

// A release of one executable script, signed as 2.0.0 with a key made now.
Release makeRelease(const QByteArray& executable) {
    QBuffer buffer;
    QuaZip zip(&buffer);
    zip.open(QuaZip::mdCreate);
    QuaZipNewInfo info(u"kavrel-admin"_s);
    info.externalAttr = quint32(0100755) << 16;
    QuaZipFile file(&zip);
    file.open(QIODevice::WriteOnly, info, nullptr, 0, 0, 0);
    file.write(executable);
    file.close();
    zip.close();
    const KeyPair key = makeKey();
    return {buffer.data(), signatureFor(buffer.data(), u"2.0.0"_s, key.privatePem), key.publicHex};
}

} // namespace

class TestUpdateAttacks : public QObject {
    Q_OBJECT

private slots:
    // Windows keeps the fixed names in the user's own temporary directory: a link planted
    // there is replaced, never written through.
    void plantedLinksAreReplaced_data() {
        QTest::addColumn<QString>("written"); // "download" or "updater script"
        QTest::newRow("the downloaded file") << u"download"_s;
        QTest::newRow("the updater script") << u"updater script"_s;
    }

    void plantedLinksAreReplaced() {
        QFETCH(QString, written);

        QTemporaryDir root;
        const QString temp = root.filePath(u"temp"_s);
        const QString victim = root.filePath(u"victim.txt"_s);
        QVERIFY(QDir().mkpath(temp));
        QVERIFY(writeFile(victim, "precious"));

        UpdateEnvironment env;
        env.tempDir = temp;
        env.shell = UpdateEnvironment::Shell::Cmd;
        env.executablePath = root.filePath(u"app/kavrel-admin"_s);
        env.startDetached = [](const QString&, const QStringList&) { return QString(); };
        UpdateService service(env);
        const QString target =
            written == u"download" ? service.zipPath() : service.batchScriptPath();
        QVERIFY(QFile::link(victim, target));

        if (written == u"download") {
            UpdateFixture server;
            server.serve("/release.zip", Download::ok("the release"));
            const auto path = QCoro::waitFor(
                service.downloadUpdate(QString::fromLatin1(server.url("/release.zip"))));
            QCOMPARE(path, std::optional<QString>(service.zipPath()));
        } else {
            QVERIFY(service._launchUpdater(service.stagingPath()));
        }

        QCOMPARE(readFile(victim), QByteArray("precious"));
        QVERIFY2(!QFileInfo(target).isSymLink() && QFileInfo(target).isFile(), qPrintable(target));
    }

    // Where the private directory may be made: only in a place no one else can take over.
    void privateDirectory_data() {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("refusal"); // the start of the error; empty: made
        QTest::newRow("shared and sticky, as /tmp") << u"sticky"_s << QString();
        QTest::newRow("own, closed to others") << u"own"_s << QString();
        QTest::newRow("made by the neighbour") << u"neighbour's"_s << u"…belongs to another user"_s;
        QTest::newRow("a link to an own directory")
            << u"link"_s << u"…is not a directory (a link is not followed)"_s;
        QTest::newRow("writable by others, not sticky") << u"open"_s << u"Others may write to …"_s;
        QTest::newRow("missing") << u"missing"_s << u"Cannot use …"_s;
    }

    void privateDirectory() {
        QFETCH(QString, base);
        QFETCH(QString, refusal);
        if (base == u"neighbour's" && !canBecomeNeighbour())
            QSKIP("only root can make a directory that belongs to someone else");

        QTemporaryDir root;
        const QString own = root.filePath(u"own"_s);
        QVERIFY(QDir().mkpath(own) && setMode(own, 0755));
        const QString path = root.filePath(base);
        if (base == u"sticky")
            QVERIFY(QDir().mkpath(path) && setMode(path, 01777));
        if (base == u"open")
            QVERIFY(QDir().mkpath(path) && setMode(path, 0777));
        if (base == u"neighbour's")
            QVERIFY(QDir().mkpath(path) && setMode(path, 0755) &&
                    chown(QFile::encodeName(path).constData(), neighbourId, neighbourId) == 0);
        if (base == u"link")
            QVERIFY(QFile::link(own, path));

        QString error;
        const std::optional<QString> made = makePrivateDirectory(path, &error);
        if (!refusal.isEmpty()) {
            QVERIFY(!made);
            const QString expected = QString(refusal).remove(u'…');
            QVERIFY2(refusal.startsWith(u'…') ? error.contains(expected)
                                              : error.startsWith(expected),
                     qPrintable(error));
            QCOMPARE(snapshot(own), (QMap<QString, QByteArray>()));
            return;
        }
        QVERIFY2(made, qPrintable(error));
        QVERIFY(made->startsWith(path + u"/kavrel-admin-update-"_s));
        struct stat info {};
        QCOMPARE(lstat(QFile::encodeName(*made).constData(), &info), 0);
        QVERIFY(S_ISDIR(info.st_mode));
        QCOMPARE(info.st_mode & 07777, 0700u);
        QCOMPARE(info.st_uid, geteuid());
        // Another one is another directory.
        const std::optional<QString> second = makePrivateDirectory(path, &error);
        QVERIFY(second && *second != *made);
    }

    // A second, unprivileged user shares the sticky directory the update works in. Before
    // the update they create every fixed name it used to write (links to the user's files,
    // a staging directory with their own program in it) and guesses at its private
    // directory; while it runs they try, over and over, to plant links in, replace or move
    // whatever the update makes there. None of it lands: the update installs the release,
    // nothing of theirs is installed and nothing of the user's is overwritten.
    void neighbourCannotInterfere() {
        if (!canBecomeNeighbour())
            QSKIP("needs root to run a second user (CI does)");

        QTemporaryDir root;
        QVERIFY(setMode(root.path(), 0755)); // the neighbour may pass through, as through /
        const QString shared = root.filePath(u"shared"_s);
        QVERIFY(QDir().mkpath(shared) && setMode(shared, 01777));
        const QString user = root.filePath(u"user"_s);
        const QString app = user + u"/app"_s;
        const QByteArray oldExe = "#!/bin/sh\necho 1.0 > \"$(dirname \"$0\")/../started.txt\"\n";
        const QByteArray newExe = "#!/bin/sh\necho 2.0 > \"$(dirname \"$0\")/../started.txt\"\n";
        QVERIFY(writeFile(app + u"/kavrel-admin"_s, oldExe, QFile::ExeOwner));
        QVERIFY(writeFile(user + u"/precious.txt"_s, "precious"));
        QVERIFY(writeFile(user + u"/.profile"_s, "the user's own"));

        // The neighbour's part, as a shell script run under their account.
        const QString neighbourScript = uR"(
cd "$1" || exit 1
for name in kavrel-admin-update.zip kavrel_updater.sh kavrel_updater.bat kavrel-admin-update-000000; do
    ln -s "$2/precious.txt" "$name"
done
mkdir kavrel_update_staging kavrel-admin-update-111111
printf '#!/bin/sh\necho neighbour > "$(dirname "$0")/../started.txt"\n' > kavrel_update_staging/kavrel-admin
chmod 755 kavrel_update_staging/kavrel-admin
ln -s "$2/.profile" kavrel-admin-update-111111/kavrel-admin-update.zip
echo ready > ready
while [ ! -e stop ]; do
    for dir in kavrel-admin-update-*; do
        [ -L "$dir" ] || [ -O "$dir" ] && continue
        echo seen "$dir" >> log
        ln -s "$2/precious.txt" "$dir/kavrel-admin-update.zip" 2>/dev/null && echo planted >> log
        mkdir "$dir/kavrel_update_staging" 2>/dev/null && echo planted >> log
        mv "$dir" "$dir.moved" 2>/dev/null && echo moved >> log
        rmdir "$dir" 2>/dev/null && echo removed >> log
    done
done
echo done > done
)"_s;
        QVERIFY(writeFile(root.filePath(u"neighbour.sh"_s), neighbourScript.toUtf8()));
        QProcess neighbour;
        neighbour.start(u"setpriv"_s,
                        {u"--reuid=%1"_s.arg(neighbourId), u"--regid=%1"_s.arg(neighbourId),
                         u"--clear-groups"_s, u"--"_s, u"/bin/sh"_s,
                         root.filePath(u"neighbour.sh"_s), shared, user});
        const auto stopNeighbour = qScopeGuard([&] {
            writeFile(shared + u"/stop"_s, {});
            if (!neighbour.waitForFinished(5000))
                neighbour.kill();
            neighbour.waitForFinished(2000);
        });
        QVERIFY(neighbour.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(shared + u"/ready"_s), 10000);
        struct stat info {};
        QCOMPARE(lstat(QFile::encodeName(shared + u"/ready"_s).constData(), &info), 0);
        QCOMPARE(info.st_uid, neighbourId); // it really is the other user
        const QMap<QString, QByteArray> userBefore = snapshot(user);

        const Release release = makeRelease(newExe);
        UpdateFixture server;
        server.serve("/release.zip", Download::ok(release.zip));
        server.serve("/release.zip.sig", Download::ok(release.signature));

        QProcess running; // stands in for the application the updater waits for
        running.start(u"cat"_s, QStringList());
        QVERIFY(running.waitForStarted());
        UpdateEnvironment env;
        env.tempDir = shared;
        env.shell = UpdateEnvironment::Shell::Posix;
        env.executablePath = app + u"/kavrel-admin"_s;
        env.applicationPid = running.processId();
        env.releasePublicKeyHex = release.publicKeyHex;
        env.startDetached = &startDetached;
        UpdateService service(env);
        const bool handedOver = QCoro::waitFor(service.downloadAndInstall(
            QString::fromLatin1(server.url("/release.zip")), {u"2.0.0"_s, u"1.0.0"_s}));
        QVERIFY(handedOver);
        // The neighbour has had the private directory in sight for a while.
        QTRY_VERIFY_WITH_TIMEOUT(readFile(shared + u"/log"_s).count("seen ") >= 20, 10000);
        running.closeWriteChannel();
        QVERIFY(running.waitForFinished());

        QTRY_COMPARE_WITH_TIMEOUT(readFile(user + u"/started.txt"_s), QByteArray("2.0\n"), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(service.workDir()), 10000);
        writeFile(shared + u"/stop"_s, {});
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(shared + u"/done"_s), 10000);

        const QByteArray log = readFile(shared + u"/log"_s);
        QVERIFY2(!log.contains("planted") && !log.contains("moved") && !log.contains("removed"),
                 log.right(2000).constData());
        QMap<QString, QByteArray> userAfter = snapshot(user);
        QCOMPARE(userAfter.take(u"started.txt"_s), QByteArray("2.0\n"));
        QCOMPARE(userAfter.value(u"app/kavrel-admin"_s), newExe);
        userAfter.insert(u"app/kavrel-admin"_s, oldExe);
        QCOMPARE(userAfter, userBefore); // the release's file replaced, nothing else touched
        // The neighbour's own names are still theirs, as they left them.
        const QMap<QString, QByteArray> theirs = snapshot(shared);
        QCOMPARE(theirs.value(u"kavrel-admin-update.zip"_s),
                 "-> " + (user + u"/precious.txt"_s).toUtf8());
        QVERIFY(theirs.value(u"kavrel_update_staging/kavrel-admin"_s).contains("neighbour"));
    }
};

QTEST_GUILESS_MAIN(TestUpdateAttacks)
#include "test_update_attacks.moc"

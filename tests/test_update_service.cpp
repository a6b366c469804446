#include "updates/update_service.h"

#include "dashboard/admin_dashboard_state.h"
#include "fixture_server.h"
#include "platform/detached_start.h"
#include "support/process_memory.h"
#include "support/test_env.h"
#include "support/update_fixture.h"
#include "updates/release_statement.h"

#include <QBuffer>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <qcoro/qcorotask.h>
#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

#include <memory>

#include <sys/stat.h>

using namespace kavrel;
using namespace kavrel::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Everything UpdateService writes to the debug log.
QStringList capturedLog;
QtMessageHandler otherMessageHandler = nullptr;

void captureLog(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (context.category && qstrcmp(context.category, "kavrel.update") == 0)
        capturedLog.append(message);
    else
        otherMessageHandler(type, context, message);
}

// The lines after the prefix; an expected line ending in "…" matches any completion.
void compareLog(const QStringList& expected) {
    QStringList actual;
    for (const QString& line : std::as_const(capturedLog)) {
        QVERIFY2(line.startsWith(u"[UpdateService] "_s), qPrintable(line));
        actual.append(line.mid(16));
    }
    QCOMPARE(actual.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        if (expected[i].endsWith(u'…'))
            QVERIFY2(actual[i].startsWith(expected[i].chopped(1)), qPrintable(actual[i]));
        else
            QCOMPARE(actual[i], expected[i]);
    }
}

// The release offered in most cases: 2.0.0 over a running 1.0.0.
const OfferedRelease offer{u"2.0.0"_s, u"1.0.0"_s};

// One archive entry as a test writes it: stored (not compressed), with a Unix mode.
struct ZipEntry {
    QString name; // a directory ends in "/"
    QByteArray data;
    // File type and permissions as Unix keeps them: a regular file, rw-r--r--. makeZip() stores
    // the whole value, so a row that sets a mode must include the type digits too.
    quint32 mode = 0100644;
};
// The leading digits mark a symbolic link; with this mode an entry's data would be the link's
// target.
constexpr quint32 symlinkMode = 0120777;

// Builds the archive in memory, entry by entry in the order given. As the data is stored
// uncompressed, it stands in the result byte for byte, which damagedArchive_data() needs to find
// and change it.
QByteArray makeZip(const QList<ZipEntry>& entries) {
    QBuffer buffer;
    QuaZip zip(&buffer);
    zip.open(QuaZip::mdCreate);
    for (const ZipEntry& entry : entries) {
        QuaZipNewInfo info(entry.name);
        // The ZIP format leaves the upper 16 bits of this field to the Unix mode: 0100644 is
        // 0x81A4 and becomes 0x81A40000.
        info.externalAttr = entry.mode << 16;
        QuaZipFile file(&zip);
        file.open(QIODevice::WriteOnly, info, nullptr, 0, 0, 0);
        file.write(entry.data);
        file.close();
    }
    // Closing writes the central directory, so the buffer is a complete archive only after this.
    zip.close();
    return buffer.data();
}

// Overwrites four bytes in little-endian order, as ZIP headers hold their numbers: 50000 is 0xC350
// and is written as 50 C3 00 00. The caller must make sure that four bytes exist from `at`
// onwards.
void patch32(QByteArray& bytes, qsizetype at, quint32 value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char((value >> (8 * i)) & 0xff);
}

// A one-entry archive with a field of both the local and the central header changed.
// Offsets are those of the ZIP format: local header fields from its start, central ones
// from the central header's signature.
QByteArray withHeaderField(int localOffset, int centralOffset, quint32 value) {
    // With a single entry the local header starts at byte 0, so localOffset can be used as it is.
    // The central header is found by its signature, which the filling of "z" cannot contain. Both
    // copies get the same value, so the two headers agree and the row tests the value itself, not
    // a contradiction between them.
    QByteArray zip = makeZip({{u"app.bin"_s, QByteArray(1000, 'z')}});
    patch32(zip, localOffset, value);
    patch32(zip, zip.indexOf("PK\x01\x02") + centralOffset, value);
    return zip;
}

// Files and directories below `dir`, relative, directories ending in "/".
QStringList tree(const QString& dir) {
    QStringList found;
    // Hidden and System bring in dot files and dangling links as well, so a leftover of any kind
    // shows in the listing.
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        found.append(QDir(dir).relativeFilePath(path) + (it.fileInfo().isDir() ? u"/"_s : u""_s));
    }
    // QDirIterator promises no order. The expected lists in the tests are written in this sorted
    // order, in which "-" comes before "_".
    found.sort();
    return found;
}

// A missing file and an empty one both give an empty array. That lets a QTRY macro poll a file
// that does not exist yet, but a test that cares about existence has to look at tree() as well.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Makes missing parent directories and replaces an existing file. `extra` is added to the
// permissions the file got on creation, so QFile::ExeOwner makes a script executable without
// taking anything away.
void writeFile(const QString& path, const QByteArray& bytes, QFile::Permissions extra = {}) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();
    if (extra)
        file.setPermissions(file.permissions() | extra);
}

// The status texts of a run that gets as far as the restart, in the order they are reported.
const QStringList installedStatuses{u"Downloading update..."_s, u"Extracting files..."_s,
                                    u"Preparing restart..."_s};

} // namespace

// Needed for these types to be table columns. The macro specialises a Qt template, so it has to
// stand outside the unnamed namespace.
Q_DECLARE_METATYPE(kavrel::test::Download)
Q_DECLARE_METATYPE(QList<ZipEntry>)
Q_DECLARE_METATYPE(kavrel::OfferedRelease)

class TestUpdateService : public QObject {
    Q_OBJECT

    KeyPair m_key;
    std::unique_ptr<QTemporaryDir> m_root;
    QString m_temp; // the temporary directory UpdateService is given; with a blank in its name
    std::unique_ptr<UpdateFixture> m_server;
    // Refuses connections, and no server of a suite running beside takes it meanwhile.
    const fixture::ReservedPort m_refused;
    QList<QStringList> m_started; // program, then arguments, per start

    // The settings shared by the tests; a test changes single fields in its copy. The executable's
    // directory is only named here, not created, so an install that touched it would show up in
    // outsideTemp().
    UpdateEnvironment
    environment(UpdateEnvironment::Shell shell = UpdateEnvironment::Shell::Posix) {
        UpdateEnvironment env;
        env.tempDir = m_temp;
        env.executablePath = m_root->filePath(u"Kavrel App/kavrel-admin"_s);
        env.applicationPid = 0;
        env.shell = shell;
        env.releasePublicKeyHex = m_key.publicHex;
        // Records the command instead of running it. The empty string returned means that the
        // start succeeded; launchUpdater_fails() returns a text to report an error. The lambda
        // holds `this`, so the environment must not outlive the test object.
        env.startDetached = [this](const QString& program, const QStringList& arguments) {
            m_started.append(QStringList{program} + arguments);
            return QString();
        };
        return env;
    }

    // Serves `zip` at /release.zip with a signature file made by `key` beside it.
    QByteArray serveSigned(const QByteArray& zip, const QByteArray& key,
                           const QString& version = offer.version) {
        // The signature is served at the ZIP's address with ".sig" added, which is where the
        // service asks for it. It is made for these bytes and this version together, so changing
        // either afterwards makes the pair unfit.
        m_server->serve("/release.zip", Download::ok(zip));
        m_server->serve("/release.zip.sig", Download::ok(signatureFor(zip, version, key)));
        return m_server->url("/release.zip");
    }

    struct Installed {
        bool handedOver = false;
        QString staging; // where the service staged, or would have
    };
    // Runs a complete update and blocks until the coroutine is done. The service is local, so it
    // is already destroyed when the caller examines the directories, and whatever leftInTemp()
    // then finds has outlived it.
    Installed install(const UpdateEnvironment& env, const QByteArray& url,
                      const OfferedRelease& offered = offer, QStringList* statuses = nullptr) {
        UpdateService service(env);
        const auto onStatus = [statuses](const QString& text) {
            if (statuses)
                statuses->append(text);
        };
        const bool handedOver = QCoro::waitFor(
            service.downloadAndInstall(QString::fromLatin1(url), offered, {}, onStatus));
        // The path is taken while the service still exists; callers cannot ask for it later, and
        // the private directory's name differs from run to run.
        return {handedOver, service.stagingPath()};
    }

    // What the update left in its temporary directory, relative to it; a private
    // directory's random name reads "private".
    QStringList leftInTemp() const {
        // The pattern takes the prefix and six word characters, so
        // "kavrel-admin-update-Ab12Cd/kavrel_updater.sh" reads "private/kavrel_updater.sh". The
        // fixed name "kavrel-admin-update.zip" has no "-" after "update" and stays as it is. The
        // sorting was done before the renaming, which does no harm as long as there is one private
        // directory.
        QStringList left;
        for (QString path : tree(m_temp))
            left.append(
                path.replace(QRegularExpression(u"^kavrel-admin-update-\\w{6}"_s), u"private"_s));
        return left;
    }

    // Everything the test root holds apart from the temporary directory.
    QStringList outsideTemp() const {
        // The look-ahead drops each path that begins with "Temp Dir/". A test that expects an
        // empty list must therefore not put files of its own elsewhere in the root.
        QStringList outside = tree(m_root->path()).filter(QRegularExpression(u"^(?!Temp Dir/)"_s));
        outside.removeAll(u"Temp Dir/"_s);
        return outside;
    }

private slots:
    void initTestCase() {
        otherMessageHandler = qInstallMessageHandler(captureLog);
        m_key = makeKey();
    }

    void init() {
        capturedLog.clear();
        m_started.clear();
        m_root = std::make_unique<QTemporaryDir>();
        m_temp = m_root->filePath(u"Temp Dir"_s);
        QVERIFY(QDir().mkpath(m_temp));
        m_server = std::make_unique<UpdateFixture>();
    }

    void download_data() {
        QTest::addColumn<Download>("served");
        QTest::addColumn<int>("redirects");
        QTest::addColumn<QStringList>("log");        // after "Downloading from: "
        QTest::addColumn<bool>("progressEndsAtOne"); // otherwise: never called
        QTest::addColumn<QByteArray>("kept");        // the file's content; empty: no file

        // 15 MiB stays just below the 16 MiB cap that download() sets.
        const QByteArray mib15(15 * 1024 * 1024, 'r');
        const QByteArray body(3000, 'c');
        const QString done = u"Downloaded to: …"_s;
        // Without a declared length there is no total to measure against: the log says 0.0 MB and
        // the progress callback is not called.
        QTest::newRow("chunked, no declared length")
            << Download::chunks(body) << 0 << QStringList{u"Content length: 0.0 MB"_s, done}
            << false << body;
        QTest::newRow("15 MiB") << Download::ok(mib15) << 0
                                << QStringList{u"Content length: 15.0 MB"_s, done} << true << mib15;
        // The figure is the byte count divided by 1048576, printed unrounded: 1000000 / 1048576 =
        // 0.95367431640625.
        QTest::newRow("not whole megabytes")
            << Download::ok(QByteArray(1000000, 'n')) << 0
            << QStringList{u"Content length: 0.95367431640625 MB"_s, done} << true
            << QByteArray(1000000, 'n');
        // This is a success: the file exists with nothing in it, which download() confirms through
        // the directory listing. No progress is reported, as there is no length to take a fraction
        // of.
        QTest::newRow("empty body")
            << Download::ok({}) << 0 << QStringList{u"Content length: 0.0 MB"_s, done} << false
            << QByteArray();
        // No "Content length" line is expected, here or for the 500: the status is judged before
        // the length is logged.
        QTest::newRow("404") << Download::withStatus(404) << 0
                             << QStringList{u"Download failed: 404"_s} << false << QByteArray();
        QTest::newRow("500 with a page")
            << Download::withStatus(500, "<html>oops</html>") << 0
            << QStringList{u"Download failed: 500"_s} << false << QByteArray();
        // This row and the next fix the limit on both sides: five redirects are followed, a sixth
        // is an error.
        QTest::newRow("five redirects")
            << Download::ok("zip") << 5 << QStringList{u"Content length: …"_s, done} << true
            << QByteArray("zip");
        QTest::newRow("six redirects")
            << Download::ok("zip") << 6 << QStringList{u"Download error: …"_s} << false
            << QByteArray();
        // The answer declares 100000 bytes, logged as 100000 / 1048576, and breaks off before they
        // have arrived. Progress has been reported by then, hence true in that column, but
        // download() asks for a final 1.0 only when the download succeeds.
        QTest::newRow("body cut halfway")
            << Download::cut(QByteArray(100000, 'h')) << 0
            << QStringList{u"Content length: 0.095367431640625 MB"_s, u"Download error: …"_s}
            << true << QByteArray();
        // Bounds: the service is allowed 16 MiB and 300 ms without a byte here.
        QTest::newRow("declared length over the cap")
            << Download::declaring(32 * 1024 * 1024, "x") << 0
            << QStringList{u"Content length: 32.0 MB"_s,
                           u"Download error: The answer declares 33554432 bytes, more than the "
                           u"16777216 allowed"_s}
            << false << QByteArray();
        // 2^50 bytes are 2^30 = 1073741824 MB. download() raises the cap to 2^60 for this row, so
        // the refusal has to come from the free space and not from the cap.
        QTest::newRow("declared length over the free space")
            << Download::declaring(1LL << 50, "x") << 0
            << QStringList{u"Content length: 1073741824.0 MB"_s, u"Download error: …"_s} << false
            << QByteArray();
        // No length is declared, so the cap can only be enforced by counting the bytes as they
        // arrive.
        QTest::newRow("chunks past the cap")
            << Download::endlessChunks() << 0
            << QStringList{u"Content length: 0.0 MB"_s,
                           u"Download error: The answer goes on past the 16777216 bytes allowed"_s}
            << false << QByteArray();
        QTest::newRow("more than declared: only the declared bytes are read")
            << Download::declaring(1000, QByteArray(1000, 'd'), true) << 0
            << QStringList{u"Content length: …"_s, done} << true << QByteArray(1000, 'd');
        QTest::newRow("stalls halfway")
            << Download::stalled(QByteArray(100000, 's')) << 0
            << QStringList{u"Content length: …"_s, u"Download error: Nothing arrived for 300 ms"_s}
            << true << QByteArray();
    }

    void download() {
        QFETCH(Download, served);
        QFETCH(int, redirects);
        QFETCH(QStringList, log);
        QFETCH(bool, progressEndsAtOne);
        QFETCH(QByteArray, kept);

        m_server->serve("/file.zip", served);
        m_server->redirectChain("/start", redirects, "/file.zip");
        const QString url = QString::fromLatin1(m_server->url(redirects ? "/start" : "/file.zip"));

        UpdateEnvironment env = environment();
        env.maxReleaseBytes = 16 * 1024 * 1024;
        env.stallTimeout = 300ms;
        if (QTest::currentDataTag() == "declared length over the free space"_ba)
            env.maxReleaseBytes = 1LL << 60;
        UpdateService service(env);
        QList<double> progress;
        QElapsedTimer clock;
        clock.start();
        const std::optional<QString> result = QCoro::waitFor(
            service.downloadUpdate(url, [&progress](double f) { progress.append(f); }));
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));

        compareLog(QStringList{u"Downloading from: "_s + url} + log);
        const bool succeeded = log.last().startsWith(u"Downloaded to: "_s);
        QCOMPARE(result.has_value(), succeeded);
        if (succeeded) {
            QCOMPARE(*result, service.zipPath());
            QCOMPARE(capturedLog.last(), u"[UpdateService] Downloaded to: "_s + service.zipPath());
            QCOMPARE(readFile(*result), kept);
            QCOMPARE(leftInTemp(),
                     (QStringList{u"private/"_s, u"private/kavrel-admin-update.zip"_s}));
        } else {
            QCOMPARE(leftInTemp(), QStringList{u"private/"_s}); // no file, not even a part
        }
        QCOMPARE(progress.isEmpty(), !progressEndsAtOne);
        if (progressEndsAtOne && succeeded)
            QCOMPARE(progress.last(), 1.0);
        QVERIFY(std::is_sorted(progress.cbegin(), progress.cend()));
    }

    void downloadUnusableAddress_data() {
        QTest::addColumn<QString>("address");
        QTest::newRow("refused") << u"http://127.0.0.1:%1/r.zip"_s.arg(m_refused.port());
        QTest::newRow("not HTTP") << u"file:///etc/hostname"_s;
    }

    void downloadUnusableAddress() {
        QFETCH(QString, address);
        UpdateService service(environment());
        QVERIFY(!QCoro::waitFor(service.downloadUpdate(address)));
        compareLog({u"Downloading from: "_s + address, u"Download error: …"_s});
    }

    void downloadAndInstall_data() {
        QTest::addColumn<bool>("downloadable");
        QTest::addColumn<QStringList>("statuses");
        QTest::addColumn<QStringList>("log");

        // "Created updater script" appears twice because the POSIX run writes both
        // kavrel_updater.bat and kavrel_updater.sh, as the listing in downloadAndInstall() shows.
        QTest::newRow("installs") << true << installedStatuses
                                  << QStringList{u"Downloading from: …"_s,
                                                 u"Content length: …"_s,
                                                 u"Downloaded to: …"_s,
                                                 u"Extracted to: …"_s,
                                                 u"App exe: …"_s,
                                                 u"App dir: …"_s,
                                                 u"Staging: …"_s,
                                                 u"Created updater script: …"_s,
                                                 u"Created updater script: …"_s,
                                                 u"Launched updater script"_s};
        // The URL is not served, hence the 404. The run stops there: the first status is the only
        // one, and the summary line "Download failed" follows the one with the reason.
        QTest::newRow("download fails")
            << false << QStringList{u"Downloading update..."_s}
            << QStringList{u"Downloading from: …"_s, u"Download failed: 404"_s,
                           u"Download failed"_s};
    }

    void downloadAndInstall() {
        QFETCH(bool, downloadable);
        QFETCH(QStringList, statuses);
        QFETCH(QStringList, log);

        const QByteArray zip = makeZip({{u"kavrel-admin"_s, "new", 0100755}});
        const QByteArray url =
            downloadable ? serveSigned(zip, m_key.privatePem) : m_server->url("/missing.zip");
        QStringList seen;
        const Installed run = install(environment(), url, offer, &seen);
        QCOMPARE(run.handedOver, downloadable);
        QCOMPARE(seen, statuses);
        compareLog(log);
        QCOMPARE(m_started.size(), downloadable ? 1 : 0);
        QCOMPARE(outsideTemp(), QStringList());
        if (!downloadable) {
            QCOMPARE(leftInTemp(), QStringList()); // the failed update's directory is gone
            return;
        }
        QCOMPARE(capturedLog[3], u"[UpdateService] Extracted to: "_s + run.staging);
        QCOMPARE(tree(run.staging), QStringList{u"kavrel-admin"_s});
        QVERIFY(QFileInfo(run.staging + u"/kavrel-admin"_s).isExecutable());
        QCOMPARE(leftInTemp(),
                 (QStringList{u"private/"_s, u"private/kavrel-admin-update.zip"_s,
                              u"private/kavrel_update_staging/"_s,
                              u"private/kavrel_update_staging/kavrel-admin"_s,
                              u"private/kavrel_updater.bat"_s, u"private/kavrel_updater.sh"_s}));
        struct stat privateDir {};
        QCOMPARE(stat(QFile::encodeName(QFileInfo(run.staging).path()).constData(), &privateDir),
                 0);
        QCOMPARE(privateDir.st_mode & 07777, 0700u);
    }

    // Each bound of a download ends it within that bound, and memory stays flat however
    // much the server would send.
    void boundsHoldWithMemoryFlat_data() {
        QTest::addColumn<Download>("zip");
        QTest::addColumn<Download>("signature");
        QTest::addColumn<QString>("error");
        // The time the service has to wait before it may give up: 500 where only a timer can end
        // the row, 0 where the answer itself is reason enough.
        QTest::addColumn<int>("boundMs");

        const QByteArray zip = makeZip({{u"app.bin"_s, QByteArray(5000, 'a')}});
        const Download signature = Download::ok(signatureFor(zip, offer.version, m_key.privatePem));
        const qint64 mib = 1024 * 1024;
        QTest::newRow("signature that never ends")
            << Download::ok(zip) << Download::endlessChunks()
            << u"Install error: Release signature download failed: The answer goes on past the "
               u"4096 bytes allowed"_s
            << 0;
        QTest::newRow("signature that never comes")
            << Download::ok(zip) << Download::hanging()
            << u"Install error: Release signature download failed: Timed out after 500 ms"_s << 500;
        QTest::newRow("ZIP that stalls") << Download::stalled(QByteArray(4 * mib, 'z')) << signature
                                         << u"Download error: Nothing arrived for 500 ms"_s << 500;
        // Reading stops at the declared 1 MiB, so the download itself succeeds. It is the
        // signature, made for the small ZIP above, that then rejects these bytes.
        QTest::newRow("ZIP that sends more than it declared")
            << Download::declaring(mib, QByteArray(mib, 'j'), true) << signature
            << u"Install error: The download is not the file the release signature names"_s << 0;
        // 2048 MiB are 2147483648 bytes. The test sets no cap of its own, so this row also pins
        // the default of 1073741824 bytes.
        QTest::newRow("ZIP declared over the cap")
            << Download::declaring(2048 * mib, zip, true) << signature
            << u"Download error: The answer declares 2147483648 bytes, more than the 1073741824 "
               u"allowed"_s
            << 0;
    }

    void boundsHoldWithMemoryFlat() {
        QFETCH(Download, zip);
        QFETCH(Download, signature);
        QFETCH(QString, error);
        QFETCH(int, boundMs);

        m_server->serve("/release.zip", zip);
        m_server->serve("/release.zip.sig", signature);
        UpdateEnvironment env = environment();
        env.stallTimeout = 500ms;
        env.signatureDeadline = 500ms;
        const qint64 before = memoryFigure("VmRSS");
        resetMemoryPeak();
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!install(env, m_server->url("/release.zip")).handedOver);
        const qint64 elapsed = clock.elapsed();
        const qint64 grown = memoryFigure("VmHWM") - before;
        qInfo("ended after %lld ms, peak resident memory %.1f MiB above the start", elapsed,
              double(grown) / 1024 / 1024);

        QVERIFY2(capturedLog.join(u'\n').contains(u"[UpdateService] "_s + error),
                 qPrintable(capturedLog.join(u'\n')));
        QVERIFY2(elapsed < boundMs + 3000, qPrintable(QString::number(elapsed)));
        QVERIFY2(grown < 30 * 1024 * 1024, qPrintable(QString::number(grown)));
        QCOMPARE(leftInTemp(), QStringList());
    }

    // The ZIP and its signature each go out once, on a connection of their own: a server
    // that closes without answering ends that step, and nothing is sent again.
    void eachFetchOnItsOwnConnection_data() {
        QTest::addColumn<bool>("zipAnswered");
        QTest::addColumn<QString>("error");
        QTest::newRow("ZIP unanswered")
            << false << u"Download error: Connection closed without an answer"_s;
        QTest::newRow("signature unanswered")
            << true
            << u"Install error: Release signature download failed: Connection closed without an "
               u"answer"_s;
    }

    void eachFetchOnItsOwnConnection() {
        QFETCH(bool, zipAnswered);
        QFETCH(QString, error);

        const QByteArray zip = makeZip({{u"kavrel-admin"_s, "new", 0100755}});
        m_server->serve("/release.zip", zipAnswered ? Download::ok(zip) : Download::closing());
        m_server->serve("/release.zip.sig", Download::closing());
        QVERIFY(!install(environment(), m_server->url("/release.zip")).handedOver);
        QTest::qWait(300); // a fixed wait is the assertion: a request sent again arrives by now

        QVERIFY2(capturedLog.contains(u"[UpdateService] "_s + error),
                 qPrintable(capturedLog.join(u'\n')));
        QCOMPARE(m_server->hits("/release.zip"), 1);
        QCOMPARE(m_server->hits("/release.zip.sig"), zipAnswered ? 1 : 0);
        QCOMPARE(m_server->connections(), zipAnswered ? 2 : 1);
        QCOMPARE(leftInTemp(), QStringList());
    }

    // On Windows the update keeps the fixed names in the user's own temporary directory;
    // what an earlier attempt left there is replaced.
    void windowsLayout() {
        // The stale file lies in a subdirectory, so it disappears only if the old staging
        // directory is removed as a whole and not merely written over.
        writeFile(m_temp + u"/kavrel_update_staging/stale/old.txt"_s, "from an earlier attempt");
        writeFile(m_temp + u"/kavrel-admin-update.zip"_s, "an older download");
        const QByteArray zip = makeZip({{u"kavrel_admin.exe"_s, "new"}});
        const Installed run =
            install(environment(UpdateEnvironment::Shell::Cmd), serveSigned(zip, m_key.privatePem));
        QVERIFY(run.handedOver);
        QCOMPARE(run.staging, m_temp + u"/kavrel_update_staging"_s);
        // No private directory and no shell script in this layout, and nothing left of
        // stale/old.txt.
        QCOMPARE(
            tree(m_temp),
            (QStringList{u"kavrel-admin-update.zip"_s, u"kavrel_update_staging/"_s,
                         u"kavrel_update_staging/kavrel_admin.exe"_s, u"kavrel_updater.bat"_s}));
        QCOMPARE(readFile(m_temp + u"/kavrel-admin-update.zip"_s), zip);
    }

    // Only a release signed, with the release key, as exactly the offered version, and
    // newer than the running one, is unpacked; everything else fails alike.
    void signature_data() {
        QTest::addColumn<Download>("servedSignature");
        QTest::addColumn<QByteArray>("servedZip");
        QTest::addColumn<QString>("publicKey");
        QTest::addColumn<OfferedRelease>("offered");
        QTest::addColumn<QString>("error"); // empty: installs

        const QByteArray zip = makeZip({{u"app.bin"_s, QByteArray(5000, 'a')}});
        const QByteArray good = signatureFor(zip, offer.version, m_key.privatePem);
        // One flipped bit keeps the length the same, so only a check of the content can notice it.
        QByteArray tampered = zip;
        tampered[100] = char(tampered[100] ^ 1);
        const QString key = m_key.publicHex;
        const QString notTheFile = u"The download is not the file the release signature names"_s;
        const QString badForm = u"The release signature file is not in the expected form"_s;

        QTest::newRow("good") << Download::ok(good) << zip << key << offer << QString();
        QTest::newRow("tampered byte")
            << Download::ok(good) << tampered << key << offer << notTheFile;
        QTest::newRow("signed with another key")
            << Download::ok(signatureFor(zip, offer.version, makeKey().privatePem)) << zip << key
            << offer << u"The release signature does not match"_s;
        // A genuine signature by the right key, for an archive with the same entry name and size
        // but other content.
        QTest::newRow("signature of another release")
            << Download::ok(signatureFor(makeZip({{u"app.bin"_s, QByteArray(5000, 'b')}}),
                                         offer.version, m_key.privatePem))
            << zip << key << offer << notTheFile;
        // The file and its signature fit each other; only the version in the signed statement
        // gives away that an old release is being offered as 2.0.0.
        QTest::newRow("older release under a newer tag")
            << Download::ok(signatureFor(zip, u"1.0.0"_s, m_key.privatePem)) << zip << key << offer
            << u"The release is signed as version 1.0.0, not as the offered 2.0.0"_s;
        QTest::newRow("signed as 2.0.0, offered as 2.0.1")
            << Download::ok(good) << zip << key << OfferedRelease{u"2.0.1"_s, u"1.0.0"_s}
            << u"The release is signed as version 2.0.0, not as the offered 2.0.1"_s;
        // Being equal is not enough: the offered version must be greater than the running one.
        QTest::newRow("offered as the running version")
            << Download::ok(good) << zip << key << OfferedRelease{u"2.0.0"_s, u"2.0.0"_s}
            << u"The release's version 2.0.0 is not newer than the running 2.0.0"_s;
        // With no offered version the message ends in "offered " and nothing after it. The
        // comparison is exact, so the trailing blank matters.
        QTest::newRow("never offered")
            << Download::ok(good) << zip << key << OfferedRelease{QString(), u"1.0.0"_s}
            << u"The release is signed as version 2.0.0, not as the offered "_s;
        QTest::newRow("no .sig published") << Download::withStatus(404) << zip << key << offer
                                           << u"Release signature download failed: 404"_s;
        QTest::newRow("the old form: the bare signature of the ZIP")
            << Download::ok(signEd25519(zip, m_key.privatePem)) << zip << key << offer << badForm;
        // The added line stands before the one with the hash. The error expected is the one for
        // the form, not the one for a signature that does not match.
        QTest::newRow("statement with a line added")
            << Download::ok(QByteArray(good).insert(good.indexOf("sha256"), "note: x\n")) << zip
            << key << offer << badForm;
        // The answer is refused by its declared length, which is the size of the good file plus
        // 5000 and so above 4096 whatever the good file measures.
        QTest::newRow("signature file longer than allowed")
            << Download::ok(good + QByteArray(5000, '\n')) << zip << key << offer
            << u"Release signature download failed: The answer declares %1 bytes, more than the "
               u"4096 allowed"_s.arg(good.size() + 5000);
        QTest::newRow("no key configured") << Download::ok(good) << zip << QString() << offer
                                           << u"The release public key is not 64 hex digits"_s;
        // 62 digits and "zz" are again 64 characters, so the length is right and only the digits
        // can be objected to.
        QTest::newRow("key not hex") << Download::ok(good) << zip << key.left(62) + u"zz"_s << offer
                                     << u"The release public key is not 64 hex digits"_s;
    }

    void signature() {
        QFETCH(Download, servedSignature);
        QFETCH(QByteArray, servedZip);
        QFETCH(QString, publicKey);
        QFETCH(OfferedRelease, offered);
        QFETCH(QString, error);

        m_server->serve("/release.zip", Download::ok(servedZip));
        m_server->serve("/release.zip.sig", servedSignature);
        UpdateEnvironment env = environment();
        env.releasePublicKeyHex = publicKey;

        const Installed run = install(env, m_server->url("/release.zip"), offered);
        QCOMPARE(run.handedOver, error.isEmpty());
        if (error.isEmpty()) {
            QCOMPARE(tree(run.staging), QStringList{u"app.bin"_s});
        } else {
            QCOMPARE(capturedLog.last(), u"[UpdateService] Install error: "_s + error);
            QCOMPARE(leftInTemp(), QStringList());
            QVERIFY(m_started.isEmpty());
        }
        QCOMPARE(outsideTemp(), QStringList());
    }

    void unpack_data() {
        QTest::addColumn<QList<ZipEntry>>("entries");
        QTest::addColumn<QStringList>("staged"); // the tree below staging; empty: refused

        QTest::newRow("directories with a file")
            << QList<ZipEntry>{{u"app/"_s, {}, 040755},
                               {u"app/data/"_s, {}, 040755},
                               {u"app/data/x.bin"_s, "x"}}
            << QStringList{u"app/"_s, u"app/data/"_s, u"app/data/x.bin"_s};
        QTest::newRow("file without directory entries")
            << QList<ZipEntry>{{u"deep/er/f.txt"_s, "f"}}
            << QStringList{u"deep/"_s, u"deep/er/"_s, u"deep/er/f.txt"_s};
        // Backslashes count as separators on this platform too, so an archive unpacks into the
        // same tree everywhere.
        QTest::newRow("backslash separators")
            << QList<ZipEntry>{{u"dir\\sub\\f.txt"_s, "f"}}
            << QStringList{u"dir/"_s, u"dir/sub/"_s, u"dir/sub/f.txt"_s};
        // "a/../b.txt" is resolved before anything is written: it becomes "b.txt", and no
        // directory "a" is left behind.
        QTest::newRow("dot-dot that stays inside")
            << QList<ZipEntry>{{u"a/../b.txt"_s, "b"}, {u"./c/./d.txt"_s, "d"}}
            << QStringList{u"b.txt"_s, u"c/"_s, u"c/d.txt"_s};

        const auto refused = [](const QString& name, quint32 mode = 0100644) {
            // A harmless entry first: a refusal anywhere writes nothing at all.
            return QList<ZipEntry>{{u"first.txt"_s, "1"}, {name, "evil", mode}};
        };
        QTest::newRow("../x") << refused(u"../x"_s) << QStringList();
        QTest::newRow("/abs") << refused(u"/abs"_s) << QStringList();
        // Enters a, goes back to the staging directory and then one level above it. Compare
        // "a/../b.txt" above, which does not leave it.
        QTest::newRow("a/../../x") << refused(u"a/../../x"_s) << QStringList();
        QTest::newRow("..\\x") << refused(u"..\\x"_s) << QStringList();
        // A drive path is refused on this platform as well, although it would be an ordinary file
        // name here.
        QTest::newRow("C:\\x") << refused(u"C:\\x"_s) << QStringList();
        QTest::newRow("... (Windows reads ..)") << refused(u".../x"_s) << QStringList();
        QTest::newRow("symbolic link") << refused(u"link"_s, symlinkMode) << QStringList();
        // "." resolves to the staging directory itself, which cannot be written as a file.
        QTest::newRow("file named like the staging directory") << refused(u"."_s) << QStringList();
    }

    void unpack() {
        QFETCH(QList<ZipEntry>, entries);
        QFETCH(QStringList, staged);

        const bool installs = !staged.isEmpty();
        const Installed run =
            install(environment(), serveSigned(makeZip(entries), m_key.privatePem));
        QCOMPARE(run.handedOver, installs);
        QCOMPARE(outsideTemp(), QStringList());
        if (installs) {
            QCOMPARE(tree(run.staging), staged);
            QCOMPARE(readFile(run.staging + u'/' + staged.last()), entries.last().data);
        } else {
            QVERIFY2(capturedLog.last().startsWith(u"[UpdateService] Install error: Refused "_s),
                     qPrintable(capturedLog.last()));
            QCOMPARE(leftInTemp(), QStringList());
            QVERIFY(m_started.isEmpty());
        }
    }

    void damagedArchive_data() {
        QTest::addColumn<QByteArray>("zip");
        QTest::addColumn<QString>("error");

        // The data is stored uncompressed, so the changed byte leaves a well-formed archive whose
        // recorded checksum no longer fits.
        QByteArray flipped = makeZip({{u"app.bin"_s, QByteArray(1000, 'z')}});
        flipped[flipped.indexOf("zzzz") + 10] = 'Z';

        QTest::newRow("a web page")
            << QByteArray("<html>release page</html>") << u"Not a ZIP file…"_s;
        // 600 bytes keep the local header and part of the data but lose the central directory,
        // which stands at the end of a ZIP.
        QTest::newRow("cut in half")
            << makeZip({{u"app.bin"_s, QByteArray(1000, 'z')}}).left(600) << u"Not a ZIP file…"_s;
        // 18 and 20 are the offsets of the compressed size in the local and the central header.
        // The entry claims 50000 bytes in an archive that holds little more than 1000.
        QTest::newRow("data running past the end")
            << withHeaderField(18, 20, 50000) << u"Entry app.bin …"_s;
        // 22 and 24 are the offsets of the uncompressed size; 0xfffffff0 claims nearly 4 GiB. The
        // lone "…" accepts whatever reason is given.
        QTest::newRow("huge declared size") << withHeaderField(22, 24, 0xfffffff0u) << u"…"_s;
        QTest::newRow("smaller declared size")
            << withHeaderField(22, 24, 10) << u"Entry app.bin …"_s;
        QTest::newRow("wrong checksum") << flipped << u"Entry app.bin is damaged…"_s;
    }

    void damagedArchive() {
        QFETCH(QByteArray, zip);
        QFETCH(QString, error);

        // The damaged bytes are what gets signed, so the signature check passes and the unpacking
        // has to find the damage. The exact number of log lines also shows that "Extracted to" was
        // not reached.
        QVERIFY(!install(environment(), serveSigned(zip, m_key.privatePem)).handedOver);
        compareLog({u"Downloading from: …"_s, u"Content length: …"_s, u"Downloaded to: …"_s,
                    u"Install error: "_s + error});
        QCOMPARE(leftInTemp(), QStringList());
        QCOMPARE(outsideTemp(), QStringList());
        QVERIFY(m_started.isEmpty());
    }

    void batchScriptIsExact() {
        const QByteArray expected = R"bat(@echo off
title Kavrel Admin Updater
echo Kavrel Admin Updater
echo ======================
echo.
echo Waiting for application to close...

:: Wait for the process to close (max 30 seconds)
set /a count=0
:waitloop
tasklist /FI "IMAGENAME eq kavrel_admin.exe" 2>NUL | find /I /N "kavrel_admin.exe">NUL
if "%ERRORLEVEL%"=="0" (
    set /a count+=1
    if %count% gtr 30 (
        echo Timeout waiting for app to close
        goto end
    )
    timeout /t 1 /nobreak >NUL
    goto waitloop
)

echo Application closed.
echo.
echo Installing update...
timeout /t 1 /nobreak >NUL

:: Copy all files from staging to app directory
xcopy /E /Y /I "C:\Users\user\AppData\Local\Temp/kavrel_update_staging\*" "C:\Program Files\Kavrel Admin\"

if %ERRORLEVEL% neq 0 (
    echo ERROR: Failed to copy update files
    pause
    goto end
)

echo.
echo Update installed successfully!
echo.
echo Starting Kavrel Admin...
timeout /t 1 /nobreak >NUL

:: Launch the updated app
start "" "C:\Program Files\Kavrel Admin\kavrel_admin.exe"

:end
:: Clean up staging directory
rmdir /S /Q "C:\Users\user\AppData\Local\Temp/kavrel_update_staging" 2>NUL

:: Self-delete this script (delayed)
(goto) 2>nul & del "%~f0"
)bat";
        const std::optional<QByteArray> script =
            updaterBatchScript(u"C:\\Program Files\\Kavrel Admin\\kavrel_admin.exe"_s,
                               u"C:\\Users\\user\\AppData\\Local\\Temp/kavrel_update_staging"_s);
        QVERIFY(script);
        QCOMPARE(*script, expected);
        QCOMPARE(script->count('\n'), 50);
        QVERIFY(script->endsWith('\n'));
        QVERIFY(!script->contains('\r'));
    }

    void launchUpdaterWindows_data() {
        QTest::addColumn<QString>("tempName");
        QTest::newRow("blank") << u"Temp Dir"_s;
        // Legal in a Windows user name, so in %TEMP%; unquoted, cmd cuts the line there.
        QTest::newRow("& ( )") << u"Jan&Co (1)"_s;
        QTest::newRow("plain") << u"Temp"_s;
    }

    void launchUpdaterWindows() {
        QFETCH(QString, tempName);
        const QString temp = m_root->filePath(tempName);
        QVERIFY(QDir().mkpath(temp));
        const QString exe = u"C:\\Program Files\\Kavrel Admin\\kavrel_admin.exe"_s;
        const QString stagingArg = temp + u"/kavrel_update_staging"_s;
        const QString script = temp + u"/kavrel_updater.bat"_s;
        writeFile(script, QByteArray(5000, '#')); // from an earlier attempt
        UpdateEnvironment env = environment(UpdateEnvironment::Shell::Cmd);
        env.tempDir = temp;
        env.executablePath = exe;

        QVERIFY(UpdateService(env)._launchUpdater(stagingArg));
        QCOMPARE(readFile(script), *updaterBatchScript(exe, stagingArg));
        QCOMPARE(m_started, (QList<QStringList>{{u"cmd.exe"_s, u"/c"_s, u"cmd.exe"_s, u"/c"_s,
                                                 u"start"_s, u"/min"_s, u"cmd"_s, u"/c"_s,
                                                 u"call"_s, u'"' + script + u'"'}}));
        compareLog({u"App exe: "_s + exe, u"App dir: C:\\Program Files\\Kavrel Admin"_s,
                    u"Staging: "_s + stagingArg, u"Created updater script: "_s + script,
                    u"Launched updater script"_s});
    }

    void launchUpdaterFails_data() {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<bool>("tempExists");
        QTest::addColumn<QString>("starterError");

        const QString exe = u"C:\\Kavrel\\kavrel_admin.exe"_s;
        QTest::newRow("process does not start") << exe << true << u"cmd.exe not found"_s;
        QTest::newRow("script cannot be written") << exe << false << QString();
        QTest::newRow("% in a path")
            << u"C:\\Users\\50%off\\kavrel_admin.exe"_s << true << QString();
        QTest::newRow("quote in a path") << u"/opt/a\"b/kavrel-admin"_s << true << QString();
        QTest::newRow("line break in a path") << u"/opt/a\nb/kavrel-admin"_s << true << QString();
        QTest::newRow("^ in the temporary directory") << exe << true << QString();
    }

    void launchUpdaterFails() {
        QFETCH(QString, executable);
        QFETCH(bool, tempExists);
        QFETCH(QString, starterError);

        if (!tempExists)
            QVERIFY(QDir(m_temp).removeRecursively());
        UpdateEnvironment env = environment(UpdateEnvironment::Shell::Cmd);
        if (QTest::currentDataTag() == "^ in the temporary directory"_ba) {
            env.tempDir = m_root->filePath(u"Jan^Co"_s);
            QVERIFY(QDir().mkpath(env.tempDir));
        }
        env.executablePath = executable;
        env.startDetached = [this, starterError](const QString& program, const QStringList&) {
            m_started.append({program});
            return starterError;
        };

        QVERIFY(!UpdateService(env)._launchUpdater(m_temp + u"/kavrel_update_staging"_s));
        const QString last = capturedLog.last();
        QVERIFY2(last.startsWith(u"[UpdateService] Error launching updater: "_s + starterError),
                 qPrintable(last));
        QCOMPARE(m_started.size(), starterError.isEmpty() ? 0 : 1);
    }

    // The feature end to end on this platform: a release packed and signed by the packager
    // replaces the application once it has exited; a tampered one, or a genuine one of
    // another version, changes nothing.
    void releaseFromPackager_data() {
        QTest::addColumn<QString>("packedAs");
        QTest::addColumn<OfferedRelease>("offered");
        QTest::addColumn<bool>("tampered");
        QTest::addColumn<bool>("installs");
        QTest::newRow("signed") << u"1.1.0"_s << OfferedRelease{u"1.1.0"_s, u"1.0.0"_s} << false
                                << true;
        QTest::newRow("tampered") << u"1.1.0"_s << OfferedRelease{u"1.1.0"_s, u"1.0.0"_s} << true
                                  << false;
        QTest::newRow("older release under a newer tag")
            << u"0.9.0"_s << OfferedRelease{u"9.9.9"_s, u"1.0.0"_s} << false << false;
        QTest::newRow("signed as 2.0.0, offered as 2.0.1")
            << u"2.0.0"_s << OfferedRelease{u"2.0.1"_s, u"1.0.0"_s} << false << false;
    }

    void releaseFromPackager() {
        QFETCH(QString, packedAs);
        QFETCH(OfferedRelease, offered);
        QFETCH(bool, tampered);
        QFETCH(bool, installs);

        const QString app = m_root->filePath(u"Kavrel App"_s);
        const QString marker = m_root->filePath(u"started.txt"_s);
        const QByteArray oldExe = "#!/bin/sh\necho 1.0 > \"$(dirname \"$0\")/../started.txt\"\n";
        const QByteArray newExe = "#!/bin/sh\necho 1.1 > \"$(dirname \"$0\")/../started.txt\"\n";
        writeFile(app + u"/kavrel-admin"_s, oldExe, QFile::ExeOwner);
        writeFile(app + u"/kept.txt"_s, "not in the release");
        writeFile(app + u"/data/config.txt"_s, "old");
        const QString release = m_root->filePath(u"release"_s);
        writeFile(release + u"/kavrel-admin"_s, newExe, QFile::ExeOwner);
        writeFile(release + u"/data/config.txt"_s, "new");
        writeFile(release + u"/data/more/added.txt"_s, "added");

        const QString key = m_root->filePath(u"release-key.pem"_s);
        writeFile(key, m_key.privatePem);
        const QString zipPath = m_root->filePath(u"kavrel-admin.zip"_s);
        QProcess packager;
        packager.start(QStringLiteral(KAVREL_RELEASE_TOOL),
                       {u"pack"_s, release, zipPath, u"--key"_s, key, u"--version"_s, packedAs});
        QVERIFY(packager.waitForFinished(30000));
        QCOMPARE(packager.exitCode(), 0);
        QByteArray zip = readFile(zipPath);
        if (tampered)
            zip[zip.size() / 2] = char(zip[zip.size() / 2] ^ 0x20);
        m_server->serve("/kavrel-admin.zip", Download::ok(zip));
        m_server->serve("/kavrel-admin.zip.sig", Download::ok(readFile(zipPath + u".sig"_s)));
        QVERIFY(readFile(zipPath + u".sig"_s).contains("\nversion: " + packedAs.toLatin1() + "\n"));
        const QStringList before = tree(app);

        // Stands in for the running application: the updater waits for it to end.
        QProcess running;
        running.start(u"cat"_s, QStringList());
        QVERIFY(running.waitForStarted());
        UpdateEnvironment env = environment();
        env.executablePath = app + u"/kavrel-admin"_s;
        env.applicationPid = running.processId();
        env.startDetached = &startDetached;

        QCOMPARE(install(env, m_server->url("/kavrel-admin.zip"), offered).handedOver, installs);
        // A fixed wait is the assertion, here and below: the updater looks for the running
        // application once a second, and copies nothing while it runs.
        if (installs)
            QTest::qWait(1500);
        QCOMPARE(readFile(app + u"/kavrel-admin"_s), oldExe); // still running: nothing copied
        running.closeWriteChannel();
        QVERIFY(running.waitForFinished());

        if (!installs) {
            QTest::qWait(1500); // an updater started all the same would have copied by now
            QCOMPARE(leftInTemp(), QStringList());
            QCOMPARE(tree(app), before);
            QCOMPARE(readFile(app + u"/kavrel-admin"_s), oldExe);
            QCOMPARE(readFile(app + u"/data/config.txt"_s), QByteArray("old"));
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(readFile(marker), QByteArray("1.1\n"), 10000);
        QCOMPARE(tree(app),
                 (QStringList{u"data/"_s, u"data/config.txt"_s, u"data/more/"_s,
                              u"data/more/added.txt"_s, u"kavrel-admin"_s, u"kept.txt"_s}));
        QCOMPARE(readFile(app + u"/data/config.txt"_s), QByteArray("new"));
        // The updater removes the update's private directory, itself included.
        QTRY_COMPARE_WITH_TIMEOUT(leftInTemp(), QStringList(), 5000);
    }

    // Destroying the service (as the dashboard's end does) ends a download that would
    // otherwise wait for ever, so the operation finishes.
    void destroyingTheServiceEndsAnInstall() {
        m_server->serve("/release.zip", Download::hanging());
        auto* service = new UpdateService(environment());
        QCoro::Task<bool> install =
            service->downloadAndInstall(QString::fromLatin1(m_server->url("/release.zip")), offer);
        QTRY_COMPARE(m_server->hits("/release.zip"), 1);
        delete service;
        QVERIFY(!QCoro::waitFor(install));
        compareLog({u"Downloading from: …"_s, u"Download error: Request cancelled"_s,
                    u"Download failed"_s});
        QCOMPARE(leftInTemp(), QStringList());
    }
};

// Makes an application object without a GUI, so the tests run without a display. The moc file has
// to be included below because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestUpdateService)
#include "test_update_service.moc"

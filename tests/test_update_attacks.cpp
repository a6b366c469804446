// What a hostile neighbour in the temporary directory can do to an update: links planted
// at the paths the update writes must be replaced, never written through.
#include "services/update_service.h"
#include "support/update_fixture.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <qcoro/qcorotask.h>

using namespace kavrel;
using namespace kavrel::test;
using namespace Qt::StringLiterals;

namespace {

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestUpdateAttacks : public QObject {
    Q_OBJECT

private slots:
    void plantedLinksAreReplaced_data()
    {
        QTest::addColumn<QString>("written"); // "download" or "updater scripts"
        QTest::newRow("the downloaded file") << u"download"_s;
        QTest::newRow("the updater scripts") << u"updater scripts"_s;
    }

    void plantedLinksAreReplaced()
    {
        QFETCH(QString, written);

        QTemporaryDir root;
        const QString temp = root.filePath(u"temp"_s);
        const QString victim = root.filePath(u"victim.txt"_s);
        QVERIFY(QDir().mkpath(temp));
        QFile file(victim);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("precious") == 8);
        file.close();

        UpdateEnvironment env;
        env.tempDir = temp;
        env.executablePath = root.filePath(u"app/kavrel-admin"_s);
        env.startDetached = [](const QString&, const QStringList&) { return QString(); };
        UpdateService service(env);
        const QStringList targets = written == u"download"
                                        ? QStringList{service.zipPath()}
                                        : QStringList{service.batchScriptPath(), service.shellScriptPath()};
        for (const QString& target : targets)
            QVERIFY(QFile::link(victim, target));

        if (written == u"download") {
            UpdateFixture server;
            server.serve("/release.zip", Download::ok("the release"));
            const auto path = QCoro::waitFor(service.downloadUpdate(QString::fromLatin1(server.url("/release.zip"))));
            QCOMPARE(path, std::optional<QString>(service.zipPath()));
        } else {
            QVERIFY(service._launchUpdater(service.stagingPath()));
        }

        QCOMPARE(readFile(victim), QByteArray("precious"));
        for (const QString& target : targets)
            QVERIFY2(!QFileInfo(target).isSymLink() && QFileInfo(target).isFile(), qPrintable(target));
    }
};

QTEST_GUILESS_MAIN(TestUpdateAttacks)
#include "test_update_attacks.moc"

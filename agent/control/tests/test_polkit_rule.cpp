// The polkit rule `kavrel-brain --write-polkit-rule` makes from the config, run in a
// JavaScript engine with polkit's calls stood in for, as polkitd runs it: in one scope with
// the other rules files.

#include "control/polkit_rule.h"

#include <QFile>
#include <QJSEngine>
#include <QTemporaryDir>

#include <QTest>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

class TestPolkitRule : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void decision_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<QString>("verb");
        QTest::addColumn<bool>("opened"); // units in the config and power on, as the owner would
        QTest::addColumn<QString>("result");
        const QString manage = u"org.freedesktop.systemd1.manage-units"_s;
        const QString reboot = u"org.freedesktop.login1.reboot"_s;
        QTest::newRow("listed unit, start")
            << u"kavrel-brain"_s << manage << u"nginx.service"_s << u"start"_s << true << u"yes"_s;
        QTest::newRow("listed unit, restart") << u"kavrel-brain"_s << manage << u"nginx.service"_s
                                              << u"restart"_s << true << u"yes"_s;
        QTest::newRow("listed with its suffix, stop")
            << u"kavrel-brain"_s << manage << u"ollama.service"_s << u"stop"_s << true << u"yes"_s;
        QTest::newRow("a name, not the unit")
            << u"kavrel-brain"_s << manage << u"nginx"_s << u"start"_s << true << u"no"_s;
        QTest::newRow("config as installed: no unit")
            << u"kavrel-brain"_s << manage << u"nginx.service"_s << u"start"_s << false << u"no"_s;
        QTest::newRow("unit not listed")
            << u"kavrel-brain"_s << manage << u"ssh.service"_s << u"stop"_s << true << u"no"_s;
        QTest::newRow("listed unit, other verb")
            << u"kavrel-brain"_s << manage << u"nginx.service"_s << u"reload"_s << true << u"no"_s;
        QTest::newRow("unit files")
            << u"kavrel-brain"_s << u"org.freedesktop.systemd1.manage-unit-files"_s << QString()
            << QString() << true << u"no"_s;
        QTest::newRow("reboot, power on")
            << u"kavrel-brain"_s << reboot << QString() << QString() << true << u"yes"_s;
        QTest::newRow("power-off with others logged in")
            << u"kavrel-brain"_s << u"org.freedesktop.login1.power-off-multiple-sessions"_s
            << QString() << QString() << true << u"yes"_s;
        QTest::newRow("reboot, config as installed")
            << u"kavrel-brain"_s << reboot << QString() << QString() << false << u"no"_s;
        QTest::newRow("reboot past inhibitors")
            << u"kavrel-brain"_s << u"org.freedesktop.login1.reboot-ignore-inhibit"_s << QString()
            << QString() << true << u"no"_s;
        QTest::newRow("another action")
            << u"kavrel-brain"_s << u"org.freedesktop.packagekit.package-install"_s << QString()
            << QString() << true << u"no"_s;
        QTest::newRow("another user, listed unit") << u"mallory"_s << manage << u"nginx.service"_s
                                                   << u"start"_s << true << u"not handled"_s;
        QTest::newRow("another user, reboot")
            << u"mallory"_s << reboot << QString() << QString() << true << u"not handled"_s;
    }
    void decision() {
        QFETCH(QString, user);
        QFETCH(QString, action);
        QFETCH(QString, unit);
        QFETCH(QString, verb);
        QFETCH(bool, opened);
        QFETCH(QString, result);

        kavrel::brain::ControlConfig control;
        if (opened) {
            // As the config's line gives them: nginx means nginx.service.
            control.services = {u"nginx"_s, u"ollama.service"_s};
            control.power = true;
        }
        QJSEngine engine;
        engine.evaluate(
            u"var rules = [];"
            "var polkit = { Result: { YES: 'yes', NO: 'no', NOT_HANDLED: 'not handled' },"
            "               addRule: function(rule) { rules.push(rule); } };"_s);
        const QJSValue loaded = engine.evaluate(QString::fromUtf8(
            kavrel::brain::polkitRule(control, u"/etc/kavrel-brain/kavrel-brain.conf"_s)));
        QVERIFY2(!loaded.isError(), qPrintable(loaded.toString()));
        // Another rules file read after it, in the same scope, setting names of its own to the
        // opposite (as the package's closed copy of an older rule did to the owner's).
        const QJSValue neighbour =
            engine.evaluate(u"var units = %1; var power = %2; var kavrelBrainUnits = units;"
                            " var kavrelBrainPower = power; var verb = 'start';"_s.arg(
                                opened ? u"[]"_s : u"['nginx.service', 'ssh.service']"_s,
                                opened ? u"false"_s : u"true"_s));
        QVERIFY(!neighbour.isError());
        QCOMPARE(engine.evaluate(u"rules.length"_s).toInt(), 1);

        QJSValue details = engine.newObject();
        details.setProperty(u"unit"_s, unit);
        details.setProperty(u"verb"_s, verb);
        engine.globalObject().setProperty(u"details"_s, details);
        const QJSValue decided = engine.evaluate(
            u"rules[0]({ id: '%1', lookup: function(key) { return details[key]; } }, { user: '%2' })"_s
                .arg(action, user));
        QVERIFY2(!decided.isError(), qPrintable(decided.toString()));
        QCOMPARE(decided.toString(), result);
    }

    // The command's file: whole, readable by polkitd's own user, and a rerun replaces it.
    void written() {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"50-kavrel-brain.rules"_s);
        kavrel::brain::ControlConfig control;
        control.services = {u"nginx.service"_s};
        QVERIFY(!kavrel::brain::writePolkitRule("old", path));
        const QByteArray rule =
            kavrel::brain::polkitRule(control, u"/etc/kavrel-brain/kavrel-brain.conf"_s);
        QCOMPARE(kavrel::brain::writePolkitRule(rule, path), std::nullopt);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), rule);
        struct stat status {};
        QCOMPARE(::stat(qPrintable(path), &status), 0);
        QCOMPARE(status.st_mode & 07777, 0644u);
        QVERIFY(rule.contains(R"(var units = ["nginx.service"];)"));
        QVERIFY(rule.contains("from /etc/kavrel-brain/kavrel-brain.conf"));

        const auto refused =
            kavrel::brain::writePolkitRule(rule, dir.filePath(u"no/such/dir/x.rules"_s));
        QVERIFY(refused && refused->contains(u"no/such/dir/x.rules"_s));
    }
};

QTEST_GUILESS_MAIN(TestPolkitRule)
#include "test_polkit_rule.moc"

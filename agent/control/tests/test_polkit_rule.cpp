// The polkit rule shipped for the agent's user, run in a JavaScript engine with polkit's
// calls stood in for.

#include <QFile>
#include <QJSEngine>
#include <QTest>

using namespace Qt::StringLiterals;

// Each data row describes one request to polkit; decision() loads the rule file afresh, calls the
// registered function with it and compares the returned text.
class TestPolkitRule : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void decision_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<QString>("verb");
        QTest::addColumn<bool>("opened"); // units listed and power on, as the owner would
        QTest::addColumn<QString>("result");
        const QString manage = u"org.freedesktop.systemd1.manage-units"_s;
        const QString reboot = u"org.freedesktop.login1.reboot"_s;
        QTest::newRow("listed unit, start")
            << u"kavrel-brain"_s << manage << u"nginx.service"_s << u"start"_s << true << u"yes"_s;
        QTest::newRow("listed unit, restart") << u"kavrel-brain"_s << manage << u"nginx.service"_s
                                              << u"restart"_s << true << u"yes"_s;
        // The same request as the first row with the lists left as shipped: the rule must grant
        // nothing until the owner opens it.
        QTest::newRow("as installed: no unit")
            << u"kavrel-brain"_s << manage << u"nginx.service"_s << u"start"_s << false << u"no"_s;
        QTest::newRow("unit not listed")
            << u"kavrel-brain"_s << manage << u"ssh.service"_s << u"stop"_s << true << u"no"_s;
        // Being listed is not enough; the verb has to be one of those allowed as well.
        QTest::newRow("listed unit, other verb")
            << u"kavrel-brain"_s << manage << u"nginx.service"_s << u"reload"_s << true << u"no"_s;
        // Enabling or disabling unit files is a separate polkit action, which stays refused even
        // with units listed and power on.
        QTest::newRow("unit files")
            << u"kavrel-brain"_s << u"org.freedesktop.systemd1.manage-unit-files"_s << QString()
            << QString() << true << u"no"_s;
        QTest::newRow("reboot, power on")
            << u"kavrel-brain"_s << reboot << QString() << QString() << true << u"yes"_s;
        QTest::newRow("power-off with others logged in")
            << u"kavrel-brain"_s << u"org.freedesktop.login1.power-off-multiple-sessions"_s
            << QString() << QString() << true << u"yes"_s;
        QTest::newRow("reboot as installed")
            << u"kavrel-brain"_s << reboot << QString() << QString() << false << u"no"_s;
        // Shares its beginning with the plain reboot action, so a rule that matched by prefix
        // would wrongly say yes here.
        QTest::newRow("reboot past inhibitors")
            << u"kavrel-brain"_s << u"org.freedesktop.login1.reboot-ignore-inhibit"_s << QString()
            << QString() << true << u"no"_s;
        QTest::newRow("another action")
            << u"kavrel-brain"_s << u"org.freedesktop.packagekit.package-install"_s << QString()
            << QString() << true << u"no"_s;
        // For other users the rule must give no verdict, since a "no" would stop polkit from
        // asking later rules and its defaults, and so lock those users out.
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

        // The path comes from the build as a string macro, so the test reads the rule file itself
        // and not a copy of its text.
        QFile file(QStringLiteral(KAVREL_POLKIT_RULE));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // A new engine for each row keeps the lists opened in one row from reaching the next.
        QJSEngine engine;
        // Has to run before the rule file, which calls polkit.addRule() while it loads. The
        // results are plain strings, so a decision can be compared as text.
        engine.evaluate(
            u"var rules = [];"
            "var polkit = { Result: { YES: 'yes', NO: 'no', NOT_HANDLED: 'not handled' },"
            "               addRule: function(rule) { rules.push(rule); } };"_s);
        const QJSValue loaded = engine.evaluate(QString::fromUtf8(file.readAll()), file.fileName());
        QVERIFY2(!loaded.isError(), qPrintable(loaded.toString()));
        // Replaces the variables after loading, as an owner's edit would, which works because the
        // rule reads them when it is called.
        if (opened)
            engine.evaluate(
                u"kavrelBrainUnits = ['nginx.service', 'ollama.service']; kavrelBrainPower = true;"_s);
        // With exactly one rule, rules[0] below is the whole decision.
        QCOMPARE(engine.evaluate(u"rules.length"_s).toInt(), 1);

        QJSValue details = engine.newObject();
        details.setProperty(u"unit"_s, unit);
        details.setProperty(u"verb"_s, verb);
        // Made global so that the lookup function in the script can reach it; polkit's own action
        // object offers the details through lookup() in the same way.
        engine.globalObject().setProperty(u"details"_s, details);
        // Action and user are pasted into the script between single quotes, so the data rows must
        // not contain a quote there.
        const QJSValue decided = engine.evaluate(
            u"rules[0]({ id: '%1', lookup: function(key) { return details[key]; } }, { user: '%2' })"_s
                .arg(action, user));
        QVERIFY2(!decided.isError(), qPrintable(decided.toString()));
        QCOMPARE(decided.toString(), result);
    }
};

QTEST_GUILESS_MAIN(TestPolkitRule)
#include "test_polkit_rule.moc"

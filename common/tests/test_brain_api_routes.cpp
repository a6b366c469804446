// How a request path finds its endpoint, as kavrel-brain and the simulator both look it up:
// names decoded after the split, a known path asked with another method told from an unknown
// one, and the dashboard's segments built from the same endpoints.
#include "brain_api/route_table.h"

#include <QtTest>

using namespace kavrel::brain_api;
using namespace Qt::StringLiterals;

class TestBrainApiRoutes : public QObject {
    Q_OBJECT
private slots:
    void find_data();
    void find();
    void segmentsBuilt();
};

void TestBrainApiRoutes::find_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("found"); // the endpoint's pattern; empty: none
    QTest::addColumn<bool>("handled");  // false: its path, another method
    QTest::addColumn<QStringList>("names");

    QTest::newRow("fixed path") << "GET"_ba << u"/metrics/hardware/current"_s
                                << u"metrics/hardware/current"_s << true << QStringList();
    QTest::newRow("a name") << "POST"_ba << u"/docker/n8n/stop"_s << u"docker/{}/stop"_s << true
                            << QStringList{u"n8n"_s};
    QTest::newRow("another method") << "GET"_ba << u"/docker/n8n/stop"_s << u"docker/{}/stop"_s
                                    << false << QStringList{u"n8n"_s};
    QTest::newRow("an encoded slash stays in its name")
        << "POST"_ba << u"/services/a%2F..%2Fb/start"_s << u"services/{}/start"_s << true
        << QStringList{u"a/../b"_s};
    QTest::newRow("the shorter path of two")
        << "GET"_ba << u"/metrics"_s << u"metrics"_s << true << QStringList();
    QTest::newRow("above an endpoint")
        << "GET"_ba << u"/metrics/hardware"_s << QString() << false << QStringList();
    QTest::newRow("a trailing slash")
        << "GET"_ba << u"/health/"_s << QString() << false << QStringList();
    QTest::newRow("an empty name") << "POST"_ba << u"/docker//start"_s << u"docker/{}/start"_s
                                   << true << QStringList{QString()};
    QTest::newRow("a command no endpoint has")
        << "POST"_ba << u"/docker/n8n/restart"_s << QString() << false << QStringList();
}

void TestBrainApiRoutes::find() {
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QString, found);
    QFETCH(bool, handled);
    QFETCH(QStringList, names);

    RouteTable<int> table;
    const Endpoint* all[] = {&endpoint::health,         &endpoint::currentMetrics,
                             &endpoint::prometheus,     &endpoint::containerStart,
                             &endpoint::containerStop,  &endpoint::serviceStart,
                             &endpoint::serviceRestart, &endpoint::containerLogs};
    for (const Endpoint* served : all)
        table.add(*served, int(served - all[0]));
    const auto match = table.find(method, pathSegments(path));
    QCOMPARE(match.has_value(), !found.isEmpty());
    if (!match)
        return;
    QCOMPARE(QString::fromLatin1(match->endpoint->pattern), found);
    QCOMPARE(match->handler != nullptr, handled);
    QCOMPARE(match->names, names);
}

void TestBrainApiRoutes::segmentsBuilt() {
    QCOMPARE(segmentsOf(endpoint::history),
             (QStringList{u"metrics"_s, u"hardware"_s, u"history"_s}));
    QCOMPARE(segmentsOf(endpoint::serviceLogs, {u"nginx"_s}),
             (QStringList{u"services"_s, u"nginx"_s, u"logs"_s}));
}

QTEST_GUILESS_MAIN(TestBrainApiRoutes)
#include "test_brain_api_routes.moc"

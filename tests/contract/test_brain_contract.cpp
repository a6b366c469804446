// The dashboard's own state and readers against the service's answers over HTTP: every
// read the dashboard makes is accepted and shows the fixture machine's figures. And the
// dashboard's pinned TLS against the service's: its key taken, another refused.
#include "agent_fixture.h"
#include "brain/brain_api.h"
#include "brain/metrics_reader.h"
#include "brain_pairing.h"
#include "dashboard/admin_dashboard_state.h"
#include "http_server.h"
#include "monitor/metrics_view.h"
#include "support/test_env.h"

#include <QSignalSpy>
#include <QTest>

using namespace kavrel;
using namespace kavrel::brain;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

constexpr double gib = 1073741824.0;

std::shared_ptr<const ServerTls> newServerTls() {
    const std::optional<TlsIdentity> identity = newTlsIdentity({u"brain-pc"_s});
    auto tls = identity ? ServerTls::make(identity->certificatePem, identity->keyPem)
                        : std::variant<std::shared_ptr<const ServerTls>, QString>(u"no key"_s);
    return std::holds_alternative<QString>(tls) ? nullptr
                                                : std::get<std::shared_ptr<const ServerTls>>(tls);
}

Timings contractTimings() {
    Timings t = test::fastTimings();
    t.read = std::chrono::milliseconds(3000); // a busy machine must not turn answers into time-outs
    return t;
}

} // namespace

class TestBrainContract : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        m_fixture = std::make_unique<AgentFixture>(120);
        m_server = std::make_unique<AgentServer>(
            ServerLimits{}, QList<Subnet>{QHostAddress::parseSubnet("127.0.0.0/8")},
            QList<AgentRoutes*>{&m_fixture->reads});
        const auto bound = m_server->start(QHostAddress::LocalHost, 0);
        QVERIFY(std::holds_alternative<quint16>(bound));
        const QString url = QStringLiteral("http://127.0.0.1:%1").arg(std::get<quint16>(bound));
        m_state =
            std::make_unique<AdminDashboardState>(test::loopbackSettings(url), contractTimings());
        m_state->connectToBrainPC();
        QTRY_VERIFY_WITH_TIMEOUT(m_state->isConnected(), 5000);
    }
    void cleanupTestCase() {
        m_state.reset();
        m_server.reset();
        m_fixture.reset();
    }

    void currentMetrics() {
        QTRY_VERIFY_WITH_TIMEOUT(m_state->metricsSnapshot() && !m_state->isLoadingMetrics(), 5000);
        QVERIFY(!m_state->isMockData());
        const MetricsSnapshot& m = *m_state->metricsSnapshot();
        QCOMPARE(m.cpu.usage_percent, 40.0); // 400 busy of 1000 jiffies
        QCOMPARE(m.cpu.temperature, 61.5);
        QCOMPARE(m.memory.total_gb, 32.0);
        QCOMPARE(m.memory.used_gb, 16.0);
        QCOMPARE(m.memory.usage_percent, 50.0);
        QCOMPARE(m.gpu.temperature, 47.0);
        QCOMPARE(m.gpu.usage_percent, 12.0);
        QCOMPARE(m.disks.size(), 1);
        QCOMPARE(m.disks.first().name, QStringLiteral("/dev/nvme0n1p2"));
        QCOMPARE(m.disks.first().total_gb, 1e12 / gib);
        QCOMPARE(m.disks.first().percent, 40.0);
        const QList<ProcessRow> rows = topProcessRows(readTopProcesses(m.top_cpu_processes));
        QCOMPARE(rows.size(), 2);
        // python3: 200 of the 500 jiffies one core had.
        QCOMPARE(rows.first().name, QStringLiteral("python3"));
        QCOMPARE(rows.first().cpu, QStringLiteral("40.0%"));
        QCOMPARE(rows.first().memory, QStringLiteral("16.0 MB"));
    }

    // The dashboard's own from/to (local times, milliseconds) select the samples.
    void historyOfEachRange_data() {
        QTest::addColumn<QString>("range");
        QTest::addColumn<int>("fewest");
        QTest::addColumn<int>("most");
        QTest::newRow("1h") << "1h" << 60 << 61;
        QTest::newRow("6h") << "6h" << 120 << 120;
        QTest::newRow("7d") << "7d" << 120 << 120;
    }
    void historyOfEachRange() {
        QFETCH(QString, range);
        QFETCH(int, fewest);
        QFETCH(int, most);
        // A range is fetched when it is chosen; the one already chosen, by connecting again.
        QSignalSpy replaced(m_state.get(), &AdminDashboardState::metricsHistoryChanged);
        if (range == m_state->selectedTimeRange())
            m_state->connectToBrainPC();
        else
            m_state->selectTimeRange(range);
        QTRY_VERIFY_WITH_TIMEOUT(!replaced.isEmpty() && !m_state->isLoadingHistory(), 5000);
        QVERIFY(m_state->metricsHistory());
        const QList<MetricsHistoryPoint>& points = *m_state->metricsHistory();
        QVERIFY2(points.size() >= fewest && points.size() <= most,
                 qPrintable(QString::number(points.size())));
        QCOMPARE(points.last().ramPercent, 40.0);
        // GPU temperature every other minute, 0 where the sample has none.
        QCOMPARE(points.at(points.size() - 2).gpuTemp + points.last().gpuTemp, 45.0);
    }

    void eventsAndWeeklySummary() {
        // The open CPU card reads both.
        QTRY_VERIFY_WITH_TIMEOUT(m_state->hasMetrics(), 5000);
        if (!m_state->isSystemMonitorExpanded())
            m_state->toggleSystemMonitor();
        QTRY_VERIFY_WITH_TIMEOUT(!m_state->cpuEvents().isEmpty() && m_state->hasWeeklySummary(),
                                 5000);

        const QList<CpuEventBox> boxes = m_state->cpuEvents();
        QCOMPARE(boxes.size(), 1);
        const CpuEventBox& box = boxes.first();
        QCOMPARE(box.headline, QStringLiteral("240s @ 95.0%"));
        QCOMPARE(box.peakTemp, QStringLiteral("75.0°C"));
        QCOMPARE(box.process, QStringLiteral("Process: python3"));
        QVERIFY(!box.startTime.contains(u'T')); // read as a date-time

        const WeeklySummaryView summary = m_state->weeklySummary();
        QCOMPARE(summary.peakCpu, QStringLiteral("95.0%"));
        QCOMPARE(summary.peakTemp, QStringLiteral("75.0°C"));
        QCOMPARE(summary.highLoad, QStringLiteral("4 high-load samples this week"));
    }

    // The dashboard paired with the service's key reads its figures over TLS with its token;
    // the key renewed (as by kavrel-brain tls renew and SIGHUP), the same dashboard refuses it,
    // naming the key now served, until it is paired with the new pin.
    void pinnedOverTls() {
        const QByteArray token(64, 'd');
        AgentServer server(ServerLimits{}, QList<Subnet>{QHostAddress::parseSubnet("127.0.0.0/8")},
                           QList<AgentRoutes*>{&m_fixture->reads}, RequestRules{token, {}});
        const std::shared_ptr<const ServerTls> first = newServerTls(), renewed = newServerTls();
        QVERIFY(first && renewed);
        server.setTls(first);
        const auto bound = server.start(QHostAddress::LocalHost, 0);
        QVERIFY(std::holds_alternative<quint16>(bound));
        const QString base = u"http://127.0.0.1:%1"_s.arg(std::get<quint16>(bound));
        BrainApi api({base});
        api.setToken(token);
        api.setPin(first->pin());
        const auto current = [&] {
            return test::resultOf(api.send(
                Method::Get,
                BrainApi::url(BrainApi::overTls(base), {u"metrics"_s, u"hardware"_s, u"current"_s}),
                3s, Answer::Body));
        };
        const ApiResult read = current();
        QVERIFY2(read.ok(), qPrintable(read.failure()));
        const auto body = parseJsonObject(read.body);
        QVERIFY(body && body->contains("cpu"));

        server.setTls(renewed);
        const ApiResult refused = current();
        QVERIFY(!refused.ok());
        QCOMPARE(refused.status, 0);
        QCOMPARE(refused.offeredPin, renewed->pin());
        api.setPin(renewed->pin());
        QVERIFY(current().ok());
    }

private:
    std::unique_ptr<AgentFixture> m_fixture;
    std::unique_ptr<AgentServer> m_server;
    std::unique_ptr<AdminDashboardState> m_state;
};

QTEST_MAIN(TestBrainContract)
#include "test_brain_contract.moc"

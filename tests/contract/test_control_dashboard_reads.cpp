// The agent's answers read back with the dashboard's own readers: every element makes a row.

#include "control_harness.h"

#include "containers/container_lists.h"

using namespace kavrel;
using namespace kavrel::brain;
using namespace Qt::StringLiterals;

class TestControlDashboardReads : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<fakes::FakeMachine> m_machine;
    std::unique_ptr<ControlRoutes> m_control;

    // Only a 200 has a body the dashboard reads.
    QByteArray body(const QString& path) {
        const AgentResponse response = request(*m_control, "GET", path);
        return response.status == 200 ? response.body : QByteArray();
    }

private Q_SLOTS:
    void init() {
        m_machine = startedMachine();
        QVERIFY(m_machine);
        ControlConfig config;
        config.services = {u"nginx"_s, u"ollama"_s, u"not-there"_s};
        config.allContainers = true;
        config.dockerSocket = m_machine->dockerSocket();
        m_control = std::make_unique<ControlRoutes>(config, m_machine->agentBus());
    }
    void cleanup() {
        m_control.reset();
        m_machine.reset();
    }

    void containers() {
        const auto list = readContainers(body(u"/docker/containers"_s));
        QVERIFY(list);
        QCOMPARE(list->size(), 3);
        for (const ContainerInfo& container : *list)
            QVERIFY(containerRow(container));
        QCOMPARE(containerRow(list->at(0))->running, true);
        QCOMPARE(containerRow(list->at(1))->running, false);
        // The id the dashboard puts in its paths is one the agent takes back.
        QVERIFY(readLogLines(body(u"/docker/%1/logs"_s.arg(containerRow(list->at(0))->id))));
        QCOMPARE(
            request(*m_control, "POST", u"/docker/%1/start"_s.arg(containerRow(list->at(1))->id))
                .status,
            200);
    }

    void services() {
        const auto list = readServices(body(u"/services/list"_s));
        QVERIFY(list);
        QStringList statuses;
        for (const ServiceInfo& service : *list) {
            const auto row = serviceRow(service);
            QVERIFY(row);
            statuses.append(row->name + u": "_s + row->status);
        }
        QCOMPARE(statuses, (QStringList{u"nginx: Running (enabled)"_s,
                                        u"ollama: Stopped (enabled)"_s, u"not-there: Stopped"_s}));
    }
};

QTEST_GUILESS_MAIN(TestControlDashboardReads)
#include "test_control_dashboard_reads.moc"

// The dashboard state against a simulated Brain PC in chaos: a share of requests fail in
// every way the network allows, the machine loses power and comes back, and a user clicks
// around. Timings are scaled down so that half an hour of the dashboard's life passes in
// under a minute. Throughout and after, the state must stay sound.
//
// The long run: scripts/soak-long (KAVREL_SOAK_MINUTES, KAVREL_SOAK_SCALE, KAVREL_SOAK_SEED).
#include "brain/brain_api.h"
#include "brain/metrics_reader.h"
#include "brain_sim.h"
#include "containers/container_lists.h"
#include "dashboard/admin_dashboard_state.h"
#include "monitor/metrics_view.h"
#include "support/test_env.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>

#include <malloc.h>
#include <unistd.h>

using namespace kavrel;
using namespace kavrel::test;
using namespace std::chrono_literals;
using sim::BrainSim;
using sim::Chaos;

namespace {

// GCC names the address sanitizer with a macro, clang as a feature.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool underAddressSanitizer = true;
#elif defined(__has_feature)
constexpr bool underAddressSanitizer = __has_feature(address_sanitizer);
#else
constexpr bool underAddressSanitizer = false;
#endif

int setting(const char* name, int fallback) {
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

// Every period, delay and deadline of the dashboard, `scale` times faster.
Timings scaledTimings(int scale) {
    const Timings real;
    const auto fast = [scale](milliseconds period) { return std::max(1ms, period / scale); };
    Timings t;
    t.connectProbe = fast(real.connectProbe);
    t.healthProbe = fast(real.healthProbe);
    t.healthPeriod = fast(real.healthPeriod);
    t.reconnectDelay = fast(real.reconnectDelay);
    t.metricsPeriod = fast(real.metricsPeriod);
    t.read = fast(real.read);
    t.command = fast(real.command);
    t.listRefreshDelay = fast(real.listRefreshDelay);
    t.firstUpdateCheck = fast(real.firstUpdateCheck);
    t.updateCheckPeriod = fast(real.updateCheckPeriod);
    t.releaseFeed = fast(real.releaseFeed);
    t.exitDelay = fast(real.exitDelay);
    t.alertsPeriod = fast(real.alertsPeriod);
    return t;
}

// What the process holds. Resident memory swings by several megabytes between identical
// runs on a loaded machine (the allocator keeps freed pages of its per-thread arenas), so
// growth is judged on the heap in use, which only a leak makes grow; resident memory is
// reported beside it. `ownRecords`: what the test itself keeps (a 4 MB answer can be the
// last one on a path), which is not the dashboard's.
struct Memory {
    qint64 resident = 0;
    qint64 heap = 0;

    static Memory now(qint64 ownRecords) {
        malloc_trim(0);
        const struct mallinfo2 info = mallinfo2();
        Memory m;
        m.heap = qint64(info.uordblks + info.hblkhd) - ownRecords;
        QFile statm(QStringLiteral("/proc/self/statm"));
        if (statm.open(QIODevice::ReadOnly))
            m.resident = statm.readAll().split(' ').value(1).toLongLong() * sysconf(_SC_PAGESIZE);
        return m;
    }
};

qint64 bytesIn(const QHash<QByteArray, QByteArray>& bodies) {
    qint64 total = 0;
    for (const QByteArray& body : bodies)
        total += body.capacity();
    return total;
}

// The dashboard's periodic timers that run. (A socket that is still connecting runs a
// timer of its own: not one of these.)
int periodicTimers(const AdminDashboardState& state) {
    int running = 0;
    for (const QTimer* timer : state.findChildren<QTimer*>())
        running += !timer->isSingleShot() && timer->isActive() &&
                   !timer->parent()->inherits("QAbstractSocket");
    return running;
}

// At most one each for the health check, the poll, the alerts' poll and the release check:
// another one would be left over from an earlier start.
QString timerFault(const AdminDashboardState& state) {
    const int running = periodicTimers(state);
    return running <= 4 ? QString() : QStringLiteral("%1 periodic timers run").arg(running);
}

// What a list card shows, one text per row: the row's key and its status.
template <typename Row> QStringList shownRows(const QList<Row>& rows, QString Row::*key) {
    QStringList shown;
    for (const Row& row : rows)
        shown.append(row.*key + u' ' + row.status);
    return shown;
}

template <typename Row>
QStringList expectedRows(const std::optional<QList<nlohmann::json>>& list,
                         std::optional<Row> (*rowOf)(const nlohmann::json&), QString Row::*key) {
    QStringList shown;
    for (const nlohmann::json& element : list.value_or(QList<nlohmann::json>()))
        if (const std::optional<Row> row = rowOf(element))
            shown.append((*row).*key + u' ' + row->status);
    return shown;
}

// How long each loading flag has been set without a break, as the checks saw it.
class FlagWatch {
public:
    // The longest stretch so far of `set` being true for `name`.
    qint64 see(const QString& name, bool set, qint64 now) {
        qint64& since = m_since.try_emplace(name, -1).first->second;
        since = set ? (since < 0 ? now : since) : -1;
        if (set)
            m_longest = std::max(m_longest, now - since);
        return set ? now - since : 0;
    }
    void reset() { m_since.clear(), m_longest = 0; }
    qint64 longest() const { return m_longest; }

private:
    std::map<QString, qint64> m_since;
    qint64 m_longest = 0;
};

} // namespace

class TestChaosSoak : public QObject {
    Q_OBJECT

private slots:
    void soak();
};

void TestChaosSoak::soak() {
    const int scaledMinutes = setting("KAVREL_SOAK_MINUTES", 30);
    const int scale = setting("KAVREL_SOAK_SCALE", 40);
    const quint32 seed = quint32(setting("KAVREL_SOAK_SEED", 1));
    const Timings timings = scaledTimings(scale);
    const auto scaled = [scale](milliseconds real) { return std::max(1ms, real / scale); };
    const milliseconds chaosPhase = scaled(std::chrono::minutes(scaledMinutes));

    BrainSim::Options simOptions = BrainSim::Options::systemPorts();
    simOptions.rebootSeconds = 1;
    simOptions.quiet = true;
    BrainSim brain(simOptions);
    sim::addAllRoutes(brain);
    // What the Brain PC last answered on each path, to hold the display against.
    QHash<QByteArray, QByteArray> lastBody;
    // Over when the simulator is back from the last reboot it took: it powers off a second
    // after answering and on again after its own reboot time.
    QDeadlineTimer rebootOver;
    brain.observe([&lastBody, &rebootOver, &simOptions](const fixture::Request& request,
                                                        const fixture::Reply& reply) {
        lastBody.insert(request.path, reply.status == 200 && !reply.hang && !reply.closeAtOnce
                                          ? reply.body
                                          : QByteArray());
        if (request.path == "/system/reboot" && reply.body.contains("\"success\""))
            rebootOver.setRemainingTime(1000 + simOptions.rebootSeconds * 1000);
    });

    const QString url = QStringLiteral("http://127.0.0.1:%1").arg(brain.apiPort());
    auto state = std::make_unique<AdminDashboardState>(loopbackSettings(url, url), timings);
    QRandomGenerator user(seed);
    int notifications = 0, connects = 0;
    connect(state.get(), &AdminDashboardState::notificationRequested, this,
            [&] { ++notifications; });
    connect(state.get(), &AdminDashboardState::confirmationRequested, this, [&] {
        const bool yes = user.bounded(2) == 0;
        QMetaObject::invokeMethod(
            state.get(), [&, yes] { state->answerConfirmation(yes); }, Qt::QueuedConnection);
    });

    // Checks run all the time; the display is held against the Brain PC's answers only
    // once the faults have stopped and the late answers have landed.
    QStringList faults;
    const auto fault = [&faults](const QString& what) {
        if (faults.size() < 10 && !faults.contains(what))
            faults.append(what);
    };
    QElapsedTimer clock;
    clock.start();
    FlagWatch flags;
    bool holdDisplay = false;
    int displayChecks = 0;
    // A busy machine may let one read time out even now; a display that stays behind the
    // answers for several periods does not follow them.
    FlagWatch behind;
    const qint64 patience = 3 * timings.metricsPeriod.count() + timings.command.count();
    const auto follows = [&](const QString& what, bool same, qint64 now) {
        if (behind.see(what, !same, now) > patience)
            fault(QStringLiteral("the %1 shown are not the last answer").arg(what));
    };
    const auto checkDisplay = [&](qint64 now) {
        if (!state->isConnected() || requestsInFlight(*state))
            return;
        ++displayChecks;
        const QByteArray current = lastBody.value("/metrics/hardware/current");
        const auto snapshot =
            _transformBrainMetrics(parseJsonObject(current).value_or(nlohmann::json()));
        follows(QStringLiteral("metrics"),
                snapshot && state->hasMetrics() && !state->isMockData() &&
                    state->metrics() == metricsView(*snapshot),
                now);
        const auto containers = readContainers(lastBody.value("/docker/containers"));
        follows(QStringLiteral("containers"),
                (state->containersBody() == ListBody::Unavailable) == !containers &&
                    shownRows(state->containerRows(), &ContainerRow::id) ==
                        expectedRows(containers, containerRow, &ContainerRow::id),
                now);
        const auto services = readServices(lastBody.value("/services/list"));
        follows(QStringLiteral("services"),
                (state->servicesBody() == ListBody::Unavailable) == !services &&
                    shownRows(state->serviceRows(), &ServiceRow::name) ==
                        expectedRows(services, serviceRow, &ServiceRow::name),
                now);
        if (state->isCpuCardShown()) {
            const auto events = parseJsonArray(lastBody.value("/metrics/events/cpu"));
            const auto weekly = parseJsonObject(lastBody.value("/metrics/summary/weekly"));
            follows(QStringLiteral("CPU insights"),
                    state->cpuEvents() ==
                            cpuEventBoxes(events ? readCpuEvents(*events) : QList<CpuEvent>()) &&
                        state->hasWeeklySummary() == weekly.has_value() &&
                        (!weekly ||
                         state->weeklySummary() == weeklySummaryView(readWeeklySummary(*weekly))),
                    now);
        }
    };
    // Measured first once warmed up, at a moment when no answer is on its way.
    Memory warmMemory;
    bool warm = false;
    QTimer checks;
    connect(&checks, &QTimer::timeout, this, [&] {
        if (warm && !warmMemory.resident && !requestsInFlight(*state))
            warmMemory = Memory::now(bytesIn(lastBody));
        if (const QString timers = timerFault(*state); !timers.isEmpty())
            fault(timers);
        const qint64 now = clock.elapsed();
        flags.see(QStringLiteral("metrics"), state->isLoadingMetrics(), now);
        flags.see(QStringLiteral("containers"), state->isLoadingContainers(), now);
        flags.see(QStringLiteral("services"), state->isLoadingServices(), now);
        flags.see(QStringLiteral("history"), state->isLoadingHistory(), now);
        flags.see(QStringLiteral("alerts"), state->isLoadingAlerts(), now);
        flags.see(QStringLiteral("connecting"), state->isConnecting(), now);
        flags.see(QStringLiteral("updates"), state->isCheckingUpdates(), now);
        if (holdDisplay)
            checkDisplay(now);
    });
    checks.start(2);

    // The user: connects when the dashboard is not, opens and closes the monitor, runs
    // actions, asks for logs and updates, now and then disconnects or reboots.
    QTimer clicks;
    connect(&clicks, &QTimer::timeout, this, [&] {
        AdminDashboardState& s = *state;
        const int dice = user.bounded(1000);
        if (!s.isConnected() && !s.isConnecting() && dice < 300) {
            ++connects;
            s.connectToBrainPC();
        } else if (dice < 30) {
            s.toggleSystemMonitor();
        } else if (dice < 60 && !s.containerRows().isEmpty()) {
            const ContainerRow row =
                s.containerRows().at(user.bounded(int(s.containerRows().size())));
            const RowAction::Value actions[] = {RowAction::Start, RowAction::Stop,
                                                RowAction::Restart};
            s.controlContainer(row.id, actions[user.bounded(3)]);
        } else if (dice < 90 && !s.serviceRows().isEmpty()) {
            const ServiceRow row = s.serviceRows().at(user.bounded(int(s.serviceRows().size())));
            s.controlService(row.name, RowAction::Restart);
        } else if (dice < 100 && !s.containerRows().isEmpty()) {
            const ContainerRow row = s.containerRows().first();
            s.showContainerLogs(row.id, row.name);
        } else if (dice < 110) {
            s.checkForUpdates();
        } else if (dice < 114) {
            s.disconnect();
        } else if (dice < 116) {
            s.rebootBrainPC();
        }
    });

    Chaos::Options chaosOptions;
    chaosOptions.seed = seed;
    chaosOptions.longestDelay = 2 * timings.read;
    // Big enough to hurt, small enough that thousands of requests stay quick in one process.
    chaosOptions.hugeBytes = 4 * 1024 * 1024;
    chaosOptions.meanUptime = scaled(2min);
    chaosOptions.meanDowntime = scaled(20s);
    auto chaos = std::make_unique<Chaos>(brain, chaosOptions);

    state->initState();
    state->toggleSystemMonitor();
    clicks.start(scaled(2s));
    // The soak's own length: fixed waits are the scenario.
    QTest::qWait(int(chaosPhase.count() / 10));
    warm = true;
    QTest::qWait(int(chaosPhase.count() - chaosPhase.count() / 10));
    const Chaos::Counts counts = chaos->counts();

    // The faults stop; the user only brings the connection back. After the late answers have
    // landed, the display follows the Brain PC and no spinner stays on.
    chaos.reset();
    clicks.stop();
    // Time enough for the late answers and a reboot the user asked for last (the simulator's own
    // seconds).
    const milliseconds settle = std::max<milliseconds>(
        chaosOptions.longestDelay + 2 * timings.command + timings.reconnectDelay, 2500ms);
    const auto late = requestsNow(*state);
    QVERIFY(QTest::qWaitFor(
        [&] { return allEnded(late) && brain.isPoweredOn() && rebootOver.hasExpired(); },
        int(settle.count()) + 10000));
    if (!state->isConnected() && !state->isConnecting())
        state->connectToBrainPC();
    QVERIFY(QTest::qWaitFor([&] { return state->isConnected(); },
                            int(10 * timings.connectProbe.count()) + 2000));
    if (!state->isSystemMonitorExpanded())
        state->toggleSystemMonitor();
    // The reads the connect and the open card start have landed.
    QVERIFY(deliverQueued());
    const auto reads = requestsNow(*state);
    QVERIFY(QTest::qWaitFor([&] { return allEnded(reads); }, int(settle.count()) + 10000));
    flags.reset();
    holdDisplay = true;
    QTest::qWait(int(
        20 * timings.metricsPeriod.count())); // held for 20 periods: a fixed time is the assertion
    holdDisplay = false;
    // Connected and quiet: the health check, the metrics poll and the release check run, and
    // the alerts' poll once an answer said the Brain offers alerts (under chaos the connect's
    // may have been cut, and every health check's since: then there is no alerts card yet).
    const bool alerts = state->brainFeatures().contains(QStringLiteral("alerts"));
    QCOMPARE(periodicTimers(*state), alerts ? 4 : 3);
    const qint64 longestSpinner = flags.longest();
    QVERIFY2(longestSpinner < 3 * timings.command.count(),
             qPrintable(QStringLiteral("a loading flag stayed set for %1 ms").arg(longestSpinner)));

    // Disconnected, everything in flight ends within its deadline and leaves nothing set.
    state->disconnect();
    QVERIFY(QTest::qWaitFor([&] { return !requestsInFlight(*state); },
                            int(3 * timings.command.count()) + 2000));
    QTest::qWait(
        int(timings.metricsPeriod
                .count())); // nothing may start within a period: a fixed wait is the assertion
    QVERIFY(!state->isLoadingMetrics() && !state->isLoadingContainers() &&
            !state->isLoadingServices() && !state->isLoadingHistory() && !state->isConnecting() &&
            !state->isLoadingAlerts());
    QCOMPARE(periodicTimers(*state), 1); // the release check's alone
    const Memory endMemory = Memory::now(bytesIn(lastBody));
    checks.stop();
    state.reset();

    QVERIFY(warmMemory.resident > 0);
    const qint64 growth = endMemory.heap - warmMemory.heap;
    constexpr double mb = 1048576.0;
    qInfo("soak: %d scaled minutes (scale %d, seed %u) in %.1f s; %d requests, %d faults, %d power "
          "cuts, "
          "%d connects, %d notifications, %d display checks; after warm-up: heap %.1f MB, resident "
          "%.1f MB; "
          "growth: heap %.2f MB, resident %.2f MB",
          scaledMinutes, scale, seed, clock.elapsed() / 1000.0, counts.requests, counts.faults,
          counts.powerCuts, connects, notifications, displayChecks, warmMemory.heap / mb,
          warmMemory.resident / mb, growth / mb, (endMemory.resident - warmMemory.resident) / mb);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
    QVERIFY2(displayChecks > 0, "the display was never quiet enough to compare");
    QVERIFY(counts.faults > 0 && counts.powerCuts > 0);
    if (!underAddressSanitizer) // the sanitizer keeps its own heap (and checks leaks itself)
        QVERIFY2(growth < 5 * 1024 * 1024,
                 qPrintable(QStringLiteral("the heap in use grew by %1 bytes").arg(growth)));
}

QTEST_GUILESS_MAIN(TestChaosSoak)
#include "test_chaos_soak.moc"

#include "brain_api/metrics_records.h"
#include "brain_sim.h"
#include "query_rules.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kavrel::sim {

namespace {

using json = nlohmann::json;
namespace api = kavrel::brain_api;

constexpr double gib = 1073741824.0;
constexpr double ramTotal = 32 * gib;
// Percent from which a sample counts as high load: kavrel-brain's default threshold.
constexpr double highLoad = 90;
constexpr int week = 7 * 24 * 60; // minutes: the samples kept, one a minute

struct Disk {
    const char* name;
    const char* mountPoint;
    const char* device; // the whole device its partition is on
    double total;       // bytes
    double used;
    double temp;
    double readRate = 0; // bytes per second
    double writeRate = 0;
};

struct Process {
    const char* name;
    double weight;   // share of the machine's load it tends to take
    double memoryMb; // around which its memory moves
};

// The weights add up to 1, so the shares together come close to the total load. Order matters:
// under high load the top process is taken from the front of the table. The draws below use the
// literal 8, which has to match the number of rows.
const Process processes[] = {
    {"python3", 0.30, 2048},        {"ollama", 0.22, 6144},
    {"dockerd", 0.08, 180},         {"node", 0.10, 640},
    {"postgres", 0.08, 512},        {"Xorg", 0.05, 210},
    {"systemd-journald", 0.02, 64}, {"code", 0.15, 1500},
};

// One reading of the machine.
struct Sample {
    QDateTime time;
    double cpu = 0;
    double cpuTemp = 0;
    double ram = 0; // percent
    double gpu = 0;
    double gpuTemp = 0;
    double netReceived = 0; // bytes per second, all interfaces
    double netSent = 0;
    QString topProcess;
};

constexpr double kib = 1024;
constexpr double mib = 1024 * kib;

// Whether `time` falls in the nightly backup, which sends the backup disk's changes off site.
bool backingUp(const QDateTime& time) {
    const int hour = time.toLocalTime().time().hour();
    return hour >= 2 && hour < 3;
}

// The machine's traffic at `time` for a CPU load: the web and automation containers answer
// by day, the backup uploads at night. Each value is the base around which it moves.
std::pair<double, double> traffic(const QDateTime& time, double cpu) {
    const double received = 35 * kib + 9 * kib * cpu;
    const double sent = 12 * kib + 4 * kib * cpu + (backingUp(time) ? 6.5 * mib : 0);
    return {received, sent};
}

using api::round2;

// A Brain PC's sensors: load that drifts and spikes, temperatures that follow it, and
// a week of per-minute samples behind it (filled in at start, then grown live).
class Machine : public QObject {
public:
    explicit Machine(QObject* parent) : QObject(parent) {
        // The history must be filled before the timer starts, because it also sets the live
        // reading that step() continues from.
        fillPastWeek();
        auto* tick = new QTimer(this);
        connect(tick, &QTimer::timeout, this, &Machine::step);
        tick->start(1000);
    }

    json current() {
        api::CurrentMetrics now{
            QDateTime::currentSecsSinceEpoch(),
            {m_now.cpu, 16, m_now.cpuTemp},
            api::RamNow{m_now.ram, qint64(ramTotal * m_now.ram / 100), qint64(ramTotal)},
            api::GpuNow{QStringLiteral("NVIDIA GeForce RTX 3060"), m_now.gpuTemp, m_now.gpu},
            {},
            topProcesses(),
            figures()};
        for (const Disk& d : m_disks)
            now.disks.append({QString::fromLatin1(d.name), QString::fromLatin1(d.mountPoint),
                              100 * d.used / d.total, qint64(d.used), qint64(d.total), d.temp,
                              deviceIo(d)});
        return api::writeCurrentMetrics(now);
    }

    // Samples from `from` to `to` (seconds since the epoch), oldest first.
    QByteArray history(qint64 from, qint64 to) const {
        QList<api::HistoryPoint> points;
        for (const Sample& s : m_samples) {
            if (s.time.toSecsSinceEpoch() < from || s.time.toSecsSinceEpoch() > to)
                continue;
            points.append(
                {s.time.toSecsSinceEpoch(),
                 s.cpu,
                 s.cpuTemp,
                 s.ram,
                 s.gpuTemp,
                 s.gpu,
                 {{api::netReceivedMember, s.netReceived}, {api::netSentMember, s.netSent}}});
        }
        return api::writeHistory(points.size(), [&points](qsizetype i) { return points.at(i); });
    }

    // Runs of high-load samples, newest first.
    json events(int limit) const {
        json found = json::array();
        for (qsizetype end = m_samples.size(); end > 0 && int(found.size()) < limit;) {
            if (m_samples.at(end - 1).cpu < highLoad) {
                --end;
                continue;
            }
            qsizetype start = end;
            while (start > 0 && m_samples.at(start - 1).cpu >= highLoad)
                --start;
            const auto peak =
                std::max_element(m_samples.begin() + start, m_samples.begin() + end,
                                 [](const Sample& a, const Sample& b) { return a.cpu < b.cpu; });
            double peakTemp = 0;
            for (qsizetype i = start; i < end; ++i)
                peakTemp = std::max(peakTemp, m_samples.at(i).cpuTemp);
            found.push_back(api::writeHighLoadEvent({m_samples.at(start).time.toSecsSinceEpoch(),
                                                     (end - start) * 60, peak->cpu, peakTemp,
                                                     peak->topProcess}));
            end = start;
        }
        return found;
    }

    json weeklySummary() const {
        double cpuSum = 0, tempSum = 0, cpuPeak = 0, tempPeak = 0;
        int high = 0;
        for (const Sample& s : m_samples) {
            cpuSum += s.cpu;
            tempSum += s.cpuTemp;
            cpuPeak = std::max(cpuPeak, s.cpu);
            tempPeak = std::max(tempPeak, s.cpuTemp);
            high += s.cpu >= highLoad;
        }
        const double n = std::max<double>(1, double(m_samples.size()));
        return api::writeWeeklySummary(
            {cpuSum / n, cpuPeak, tempSum / n, tempPeak, high, m_samples.size()});
    }

private:
    // Where the load wants to be at `time`: busier by day, quiet at night.
    static double dailyBase(const QDateTime& time) {
        const double hour = time.toLocalTime().time().msecsSinceStartOfDay() / 3.6e6;
        // Half a sine wave between 7:00 and 21:00: the base rises from 14 to 26 at 14:00 and falls
        // back. Outside those hours the sine is negative and is cut to 0, which leaves 14.
        return 14 + 12 * std::max(0.0, std::sin((hour - 7) / 14 * std::numbers::pi));
    }

    void fillPastWeek() {
        QRandomGenerator seeded(20240305);
        const QDateTime now = QDateTime::currentDateTime();
        QDateTime minute = now.addSecs(-60 * week);
        minute.setTime(QTime(minute.time().hour(), minute.time().minute()));
        // Where the week starts from; each minute then moves on from the one before.
        Sample s;
        s.cpu = 20;
        s.cpuTemp = 45;
        s.ram = 45;
        s.gpu = 10;
        s.gpuTemp = 40;
        int spikeLeft = 0;
        double spikeLevel = 0;
        for (int i = 0; i < week; ++i) {
            s.time = minute.addSecs(60 * i);
            // A few busy stretches a day, each some minutes long.
            if (spikeLeft == 0 && seeded.bounded(240) == 0) {
                spikeLeft = 2 + seeded.bounded(12);
                spikeLevel = 82 + seeded.bounded(17.0);
            }
            const bool spiking = spikeLeft > 0;
            spikeLeft -= spiking;
            s.cpu = spiking ? spikeLevel
                            : 0.6 * s.cpu + 0.4 * (dailyBase(s.time) + seeded.bounded(8.0));
            s.cpuTemp = 36 + 0.45 * s.cpu + seeded.bounded(2.0);
            s.ram = std::clamp(s.ram + seeded.bounded(2.0) - 1, 35.0, 75.0);
            s.gpu = std::clamp(s.gpu + seeded.bounded(6.0) - 3, 2.0, 60.0);
            s.gpuTemp = 34 + 0.5 * s.gpu;
            const auto [received, sent] = traffic(s.time, s.cpu);
            s.netReceived = received * (0.7 + seeded.bounded(0.6));
            s.netSent = sent * (0.7 + seeded.bounded(0.6));
            s.topProcess =
                QString::fromLatin1(processes[seeded.bounded(s.cpu >= highLoad ? 2 : 8)].name);
            m_samples.append(s);
        }
        m_now = s;
    }

    void step() {
        QRandomGenerator* random = QRandomGenerator::global();
        const QDateTime now = QDateTime::currentDateTime();
        if (m_spikeLeft == 0 && random->bounded(300) == 0) {
            m_spikeLeft = 20 + random->bounded(100);
            m_spikeLevel = 82 + random->bounded(17.0);
        }
        const double target =
            m_spikeLeft > 0 ? m_spikeLevel : dailyBase(now) + random->bounded(10.0);
        m_spikeLeft = std::max(0, m_spikeLeft - 1);
        m_now.cpu =
            std::clamp(0.6 * m_now.cpu + 0.4 * target + random->bounded(4.0) - 2, 0.5, 100.0);
        m_now.cpuTemp += (36 + 0.45 * m_now.cpu - m_now.cpuTemp) * 0.12;
        m_now.ram = std::clamp(m_now.ram + random->bounded(0.6) - 0.3, 35.0, 80.0);
        m_now.gpu = std::clamp(m_now.gpu + random->bounded(6.0) - 3, 1.0, 95.0);
        m_now.gpuTemp += (34 + 0.5 * m_now.gpu - m_now.gpuTemp) * 0.1;
        const auto [received, sent] = traffic(now, m_now.cpu);
        m_now.netReceived = received * (0.7 + random->bounded(0.6));
        m_now.netSent = sent * (0.7 + random->bounded(0.6));
        stepDisks(*random, now);
        m_now.topProcess =
            QString::fromLatin1(processes[m_now.cpu >= highLoad ? 0 : random->bounded(8)].name);

        if (m_samples.isEmpty() || m_samples.last().time.secsTo(now) >= 60) {
            m_now.time = now;
            m_samples.append(m_now);
            while (m_samples.size() > week)
                m_samples.removeFirst();
        }
    }

    // The root disk works with the load, the data disk now and then, the backup disk while
    // the backup runs; what is written partly stays, so the disks fill as they are written.
    void stepDisks(QRandomGenerator& random, const QDateTime& now) {
        const double load = m_now.cpu / 100;
        const bool backup = backingUp(now);
        const double reads[] = {load * 6 * mib, random.bounded(20) == 0 ? 40 * mib : 0,
                                backup ? 12 * mib : 0};
        const double writes[] = {(0.2 + load) * 3 * mib, random.bounded(30) == 0 ? 8 * mib : 0,
                                 backup ? 0.4 * mib : 0};
        for (std::size_t i = 0; i < std::size(m_disks); ++i) {
            Disk& d = m_disks[i];
            d.readRate = reads[i] * (0.6 + random.bounded(0.8));
            d.writeRate = writes[i] * (0.6 + random.bounded(0.8));
            d.used = std::min(d.total, d.used + d.writeRate * 0.05);
            d.temp = std::clamp(d.temp + random.bounded(0.4) - 0.2, 30.0, 55.0);
        }
    }

    // Busy for the time its traffic takes at the device's speed (the NVMe drive is fast).
    static api::DeviceIo deviceIo(const Disk& d) {
        const double speed = QByteArray(d.device).startsWith("nvme") ? 2000 * mib : 180 * mib;
        const double busy = std::min(100.0, 100 * (d.readRate + d.writeRate) / speed + 0.1);
        return {QString::fromLatin1(d.device), d.readRate, d.writeRate, busy};
    }

    // The interfaces, the disks' devices, the GPU's draw and its users, and the fans, as
    // the current readings have them.
    api::MachineFigures figures() const {
        using Kind = api::InterfaceRates::Kind;
        api::MachineFigures f;
        // The containers' traffic crosses docker0 on its way out through enp5s0.
        f.network = QList<api::InterfaceRates>{
            {"docker0", Kind::Bridge, m_now.netReceived * 0.62, m_now.netSent * 0.35},
            {"enp5s0", Kind::Physical, m_now.netReceived, m_now.netSent},
        };
        QList<api::DeviceIo> devices;
        for (const Disk& d : m_disks)
            devices.append(deviceIo(d));
        f.diskIo = devices;
        f.gpuPowerWatts = 14 + 1.55 * m_now.gpu;
        // The model server keeps a model loaded and does most of the GPU's work; the photo
        // library's models wait in their container.
        f.gpuProcesses = QList<api::GpuProcess>{
            {1137, "ollama", std::nullopt, qint64(7.1 * gib + m_now.gpu * 6 * mib),
             round2(m_now.gpu * 0.82)},
            {1000, "python3", std::nullopt, qint64(1.5 * gib + m_now.ram * 2 * mib),
             round2(m_now.gpu * 0.15)},
            {1685, "Xorg", std::nullopt, qint64(268 * mib), round2(std::min(m_now.gpu, 1.5))},
            {2210, "python", "immich-machine-learning", qint64(1.1 * gib),
             round2(m_now.gpu * 0.03)},
        };
        f.fans = QList<api::Fan>{
            {"cpu_fan", qint64(620 + 11 * m_now.cpu)},
            {"nct6798 fan2", qint64(780 + 2 * m_now.cpu)},
        };
        return f;
    }

    // Eight processes sharing the load, busiest first; memory sometimes in whole MB.
    QList<api::ProcessNow> topProcesses() const {
        QRandomGenerator* random = QRandomGenerator::global();
        QList<api::ProcessNow> rows;
        for (const Process& p : processes) {
            const double cpu = round2(m_now.cpu * p.weight * (0.6 + random->bounded(0.8)));
            const double memory = p.memoryMb * (0.9 + random->bounded(0.2));
            rows.append(
                {1000 + (&p - processes) * 137, QString::fromLatin1(p.name), cpu,
                 random->bounded(2) == 0 ? std::variant<qint64, double>(qint64(memory)) : memory});
        }
        std::sort(rows.begin(), rows.end(), [](const api::ProcessNow& a, const api::ProcessNow& b) {
            return a.cpuPercent > b.cpuPercent;
        });
        return rows;
    }

    QList<Sample> m_samples;
    Sample m_now;
    int m_spikeLeft = 0;
    double m_spikeLevel = 0;
    Disk m_disks[3] = {
        {"/dev/nvme0n1p2", "/", "nvme0n1", 1000204886016.0, 412.6e9, 41},
        {"/dev/sda1", "/srv/data", "sda", 4000787030016.0, 2712.3e9, 36},
        {"/dev/sdb1", "/srv/backup", "sdb", 2000398934016.0, 388.1e9, 34},
    };
};

Reply jsonReply(const json& body, int status = 200) {
    return Reply::json(QByteArray::fromStdString(body.dump()), status);
}

Reply outdatedReply(OutdatedApi outdated) {
    // NotFound answers as if the path did not exist; another value gets an HTML page where a
    // client expects JSON.
    if (outdated == OutdatedApi::NotFound)
        return jsonReply({{"detail", "Not Found"}}, 404);
    Reply page = Reply::json("<!DOCTYPE html><html><head><title>Brain API</title></head>"
                             "<body><h1>Brain API 0.9</h1><p>See /docs.</p></body></html>");
    page.contentType = "text/html; charset=utf-8";
    return page;
}

} // namespace

void addMetricsRoutes(BrainSim& sim, OutdatedApi outdated) {
    if (outdated != OutdatedApi::No) {
        namespace endpoint = brain_api::endpoint;
        for (const brain_api::Endpoint* metrics : {&endpoint::currentMetrics, &endpoint::history,
                                                   &endpoint::cpuEvents, &endpoint::weeklySummary})
            sim.route(*metrics, [outdated](const Request&, const QStringList&) {
                return outdatedReply(outdated);
            });
        return;
    }
    auto* machine = new Machine(&sim);
    sim.route(brain_api::endpoint::currentMetrics, [machine](const Request&, const QStringList&) {
        return jsonReply(machine->current());
    });
    sim.route(brain_api::endpoint::history, [machine](const Request& request, const QStringList&) {
        const auto range = brain::historyRange(queryOf(request));
        if (const auto* detail = std::get_if<const char*>(&range))
            return jsonReply({{"detail", *detail}}, 400);
        const auto [from, to] = std::get<std::pair<qint64, qint64>>(range);
        return Reply::json(machine->history(from, to));
    });
    sim.route(brain_api::endpoint::cpuEvents,
              [machine](const Request& request, const QStringList&) {
                  const auto limit = brain::eventLimit(queryOf(request));
                  if (const auto* detail = std::get_if<const char*>(&limit))
                      return jsonReply({{"detail", *detail}}, 400);
                  return jsonReply(machine->events(std::get<int>(limit)));
              });
    sim.route(brain_api::endpoint::weeklySummary, [machine](const Request&, const QStringList&) {
        return jsonReply(machine->weeklySummary());
    });
}

} // namespace kavrel::sim

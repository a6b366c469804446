#pragma once

#include "fixture_tree.h"
#include "history_store.h"
#include "insights.h"
#include "live_metrics.h"
#include "read_routes.h"

#include <QTemporaryDir>

#include <chrono>

// The service's read side over a fixture machine (two cores, 32 GB, one disk, an AMD
// card, five busy processes, a network card, two fans, the card's power and a process on
// it) and a stored history of `minutes` samples ending now, with one high-load stretch.
struct AgentFixture {
    explicit AgentFixture(int minutes = 120, qint64 now = QDateTime::currentSecsSinceEpoch())
        : machine({
              {"proc/stat", "cpu  1000 0 1000 8000 0 0 0 0 0 0\ncpu0 1 0 1 1\ncpu1 1 0 1 1\n"},
              {"proc/meminfo", "MemTotal: 33554432 kB\nMemAvailable: 16777216 kB\n"},
              {"proc/self/mountinfo", "22 1 259:2 / / rw - ext4 /dev/nvme0n1p2 rw\n"},
              {"proc/101/stat",
               "101 (python3) R 1 1 1 0 -1 0 0 0 0 0 100 0 0 0 20 0 1 0 7 1 4096 1\n"},
              {"proc/102/stat",
               "102 (node) S 1 1 1 0 -1 0 0 0 0 0 100 0 0 0 20 0 1 0 8 1 1024 1\n"},
              {"sys/class/drm/card0/device/vendor", "0x1002\n"},
              {"sys/class/drm/card0/device/gpu_busy_percent", "12\n"},
              {"sys/class/drm/card0/device/hwmon/hwmon1/temp1_input", "47000\n"},
              {"sys/class/thermal/thermal_zone0/type", "x86_pkg_temp\n"},
              {"sys/class/thermal/thermal_zone0/temp", "61500\n"},
              {"sys/class/drm/card0/device/hwmon/hwmon1/power1_average", "187000000\n"},
              {"proc/net/dev", "enp5s0: 1000 1 0 0 0 0 0 0 2000 1 0 0 0 0 0 0\n"},
              {"sys/class/net/enp5s0/device/vendor", "0x10ec\n"},
              {"proc/diskstats", " 259 0 nvme0n1 10 0 2048 5 20 0 800 9 0 12 30 0 0 0 0\n"},
              {"sys/block/nvme0n1/size", "100\n"},
              {"sys/devices/pci0/nvme/nvme0n1/nvme0n1p2/partition", "2\n"},
              {"sys/class/block/nvme0n1p2", "-> ../../devices/pci0/nvme/nvme0n1/nvme0n1p2"},
              {"proc/101/comm", "python3\n"},
              {"proc/101/fd/5", "-> /dev/dri/renderD128"},
              {"proc/101/fdinfo/5", "drm-driver:\tamdgpu\ndrm-client-id:\t7\n"
                                    "drm-memory-vram:\t4194304 KiB\n"},
              {"sys/class/hwmon/hwmon2/name", "nct6799\n"},
              {"sys/class/hwmon/hwmon2/fan1_input", "1180\n"},
              {"sys/class/hwmon/hwmon2/fan2_input", "640\n"},
          }),
          sampler(roots()), history({dir.filePath("history.db")}),
          insights(history, 90, std::chrono::seconds(60)), reads(live, history, insights, 90) {
        // A second /proc/stat reading 1000 jiffies later, 400 of them busy.
        machine.add(
            {{"proc/stat", "cpu  1200 0 1200 8600 0 0 0 0 0 0\ncpu0 1 0 1 1\ncpu1 1 0 1 1\n"},
             {"proc/101/stat",
              "101 (python3) R 1 1 1 0 -1 0 0 0 0 0 300 0 0 0 20 0 1 0 7 1 4096 1\n"},
             {"proc/102/stat",
              "102 (node) S 1 1 1 0 -1 0 0 0 0 0 150 0 0 0 20 0 1 0 8 1 1024 1\n"}});
        const auto space = [](const QString&) {
            return std::optional(kavrel::brain::Space{1'000'000'000'000, 400'000'000'000});
        };
        kavrel::brain::Reading reading = sampler.sample();
        reading.disks = kavrel::brain::readDisks(roots(), kavrel::brain::eachSpace(space));
        live.set(reading);
        if (history.open())
            qFatal("the fixture history does not open");
        for (int i = minutes - 1; i >= 0; --i) {
            const bool busy = i >= 10 && i < 14;
            kavrel::brain::Sample sample;
            sample.time = now - i * 60;
            sample.cpu = busy ? 93.0 + i % 3 : 20.0 + i % 7;
            sample.cpuTemp = 50.0 + (busy ? 25 : 0);
            sample.ram = 40;
            sample.gpuTemp = i % 2 ? std::optional(45.0) : std::nullopt;
            sample.gpuUsage = 10;
            sample.topProcess = busy ? "python3" : "node";
            history.append(sample);
        }
    }
    kavrel::brain::SystemRoots roots() const { return {machine.path("proc"), machine.path("sys")}; }

    // Declaration order matters: `roots()` reads `machine` while `sampler` is being initialized,
    // and `history` needs `dir`.
    FixtureTree machine;
    QTemporaryDir dir;
    kavrel::brain::Sampler sampler;
    kavrel::brain::LatestReading live;
    kavrel::brain::HistoryStore history;
    kavrel::brain::Insights insights;
    kavrel::brain::ReadRoutes reads;
};

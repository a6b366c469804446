#pragma once

#include "brain_service.h"
#include "config.h"
#include "fixture_tree.h"

#include <QTemporaryDir>
#include <QTest>

#include <httplib.h>

#include <atomic>

// The whole service, listening on 127.0.0.1, over a fixture machine that has one of every kind
// of device the service reads (CPU and its temperature, memory, two filesystems, an AMD card,
// busy processes, network interfaces, block devices, a container, a process on the GPU, fans)
// and alert rules on: its /metrics holds every series the service can export.
class LiveBrain {
public:
    LiveBrain() {
        m_tree.add({
            {"proc/stat", "cpu  1000 0 1000 8000 0 0 0 0 0 0\ncpu0 1 0 1 1\ncpu1 1 0 1 1\n"},
            {"proc/meminfo", "MemTotal: 33554432 kB\nMemAvailable: 16777216 kB\n"},
            {"proc/self/mountinfo", "22 1 259:2 / / rw - ext4 /dev/nvme0n1p2 rw\n"
                                    "23 22 8:1 / /srv rw - xfs /dev/sda1 rw\n"},
            {"proc/sys/kernel/random/boot_id", "boot-a\n"},
            {"proc/101/stat",
             "101 (python3) R 1 1 1 0 -1 0 0 0 0 0 100 0 0 0 20 0 1 0 7 1 4096 1\n"},
            {"sys/class/drm/card0/device/vendor", "0x1002\n"},
            {"sys/class/drm/card0/device/gpu_busy_percent", "12\n"},
            {"sys/class/drm/card0/device/hwmon/hwmon1/temp1_input", "47000\n"},
            {"sys/class/thermal/thermal_zone0/type", "x86_pkg_temp\n"},
            {"sys/class/thermal/thermal_zone0/temp", "61500\n"},
            {"sys/class/drm/card0/device/hwmon/hwmon1/power1_average", "187000000\n"},
            {"proc/net/dev", "enp5s0: 1000 1 0 0 0 0 0 0 2000 1 0 0 0 0 0 0\n"},
            {"sys/class/net/enp5s0/device/vendor", "0x10ec\n"},
            {"proc/diskstats", "   8 0 sda 10 0 2048 5 20 0 800 9 0 12 30 0 0 0 0\n"},
            {"sys/block/sda/size", "100\n"},
            {"sys/fs/cgroup/cgroup.controllers", "cpu memory\n"},
            {"sys/fs/cgroup/system.slice/docker-" + containerId() + ".scope/cpu.stat",
             "usage_usec 8500000\n"},
            {"sys/fs/cgroup/system.slice/docker-" + containerId() + ".scope/memory.current",
             "209715200\n"},
            {"proc/101/comm", "python3\n"},
            {"proc/101/fd/5", "-> /dev/dri/renderD128"},
            {"proc/101/fdinfo/5", "drm-driver:\tamdgpu\ndrm-client-id:\t7\n"
                                  "drm-memory-vram:\t4194304 KiB\n"},
            {"sys/class/hwmon/hwmon2/name", "nct6799\n"},
            {"sys/class/hwmon/hwmon2/fan2_input", "1180\n"},
        });
    }

    // Starts the service and waits until it has published a second reading (the first has no
    // rates); an empty string when it did, else why not.
    QString start() {
        const QByteArray text = "listen = 127.0.0.1:1\ndatabase = " +
                                m_dir.filePath(QStringLiteral("history.db")).toUtf8() +
                                "\nalert_cpu = 95 for 5m\nalert_ram = 95 for 5m\n"
                                "alert_temperature = 95 for 5m\nalert_gpu_temperature = 90 for 5m\n"
                                "alert_disk = 90 for 10m\nalert_reboot = on\n";
        auto parsed = kavrel::brain::parseConfig(text);
        if (auto* error = std::get_if<kavrel::brain::ConfigError>(&parsed))
            return error->message;
        kavrel::brain::AgentConfig config = std::get<kavrel::brain::AgentConfig>(parsed);
        config.listenPort = 0;
        config.control.dockerSocket = m_dir.filePath(QStringLiteral("no-docker.sock"));
        kavrel::brain::BrainService::Options options;
        options.roots = {m_tree.path("proc"), m_tree.path("sys")};
        options.livePeriod = std::chrono::milliseconds(20);
        options.containerNames = [] {
            return QHash<QString, QString>{{QString::fromLatin1(containerId()), "ollama"}};
        };
        options.spaceOf = [this](const QString&) {
            ++m_spaceAsked;
            return std::optional(kavrel::brain::Space{1'000'000'000'000, 400'000'000'000});
        };
        m_service = std::make_unique<kavrel::brain::BrainService>(config, options);
        if (const auto problem = m_service->start())
            return *problem;
        // Each reading asks for the space of both filesystems: a fifth ask belongs to the third
        // reading, so the second has been published.
        return QTest::qWaitFor([this] { return m_spaceAsked.load() >= 5; }, 10'000)
                   ? QString()
                   : QStringLiteral("the service took no second reading in 10 s");
    }

    // The body of GET `path`, empty when it did not answer 200.
    QByteArray get(const char* path) const {
        httplib::Client client("127.0.0.1", m_service->port());
        client.set_read_timeout(5);
        const auto answer = client.Get(path);
        return answer && answer->status == 200 ? QByteArray::fromStdString(answer->body)
                                               : QByteArray();
    }

private:
    static QByteArray containerId() { return QByteArray(64, 'c'); }

    QTemporaryDir m_dir;
    FixtureTree m_tree;
    std::atomic<int> m_spaceAsked{0};
    std::unique_ptr<kavrel::brain::BrainService> m_service;
};

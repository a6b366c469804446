#pragma once

#include "brain_api/machine_figures.h"
#include "collectors/reading.h"
#include "history_store.h"

#include <QHash>

#include <chrono>
#include <functional>
#include <memory>

namespace kavrel::brain {

class Exposition;
class Nvml;

// Docker's full container ids with the names of the containers the config opens.
using ContainerNames = std::function<QHash<QString, QString>()>;

// What a collector reads from and measures with; the tests point it at a fixture tree and
// run its clock by hand.
struct CollectorContext {
    CollectorContext(SystemRoots systemRoots = {}) : roots(std::move(systemRoots)) {}

    SystemRoots roots;
    SpaceOf spaceOf = statvfsSpace;
    // How long a reading waits for each collector; a filesystem gets half of it, so that
    // one that hangs costs only itself, not the other disks.
    std::chrono::milliseconds deadline{1000};
    ContainerNames containerNames;
    std::shared_ptr<const Nvml> nvml; // null without NVIDIA's library
    std::function<std::chrono::steady_clock::time_point()> clock = &std::chrono::steady_clock::now;
};

// One part of the machine. read() runs on the readings' thread, as the kernel may keep it
// waiting (CollectorRunner); fill() runs on the sampler's thread and only after read() has
// returned, so the two never meet.
class Collector {
public:
    virtual ~Collector() = default;
    // Reads the machine; rates against the read before.
    virtual void read() = 0;
    // Puts what the last read found into `reading`.
    virtual void fill(Reading& reading) const = 0;
};

// A column of the stored history: its name in the table and in a history point, the sample's
// field it is kept in, and its value over the interval from `start` (null for the first
// sample) to `end`.
struct HistoryColumn {
    const char* name;
    std::optional<double> Sample::*field;
    std::optional<double> (*value)(const Reading* start, const Reading& end);
};

// A kind of collector: how one is made, and what it feeds: the current answer's further
// figures, the /metrics series and the history's columns.
struct CollectorKind {
    const char* name; // in the log when it does not answer
    std::unique_ptr<Collector> (*make)(const CollectorContext& context);
    void (*answer)(const Reading& reading, brain_api::MachineFigures& figures) = nullptr;
    void (*expose)(const Reading& reading, Exposition& out) = nullptr;
    QList<HistoryColumn> history;
};

template <typename T> std::unique_ptr<Collector> makeCollector(const CollectorContext& context) {
    return std::make_unique<T>(context);
}

// The record of a block device's traffic, also each disk's `io`.
brain_api::DeviceIo deviceIo(const DeviceTraffic& traffic);

// Every collector, each once, in the order their series appear in /metrics.
const QList<CollectorKind>& collectorKinds();
// The history columns of every collector.
QList<HistoryColumn> collectorHistoryColumns();

// A rate of a counter that went from `before` to `after` in `seconds`. A counter the kernel
// keeps in 32 bits (on 32-bit machines) wraps to 0 after 2^32: counted on. A counter that
// went back otherwise was reset (the device was made anew): no rate.
std::optional<double> counterRate(quint64 before, quint64 after, double seconds);

} // namespace kavrel::brain

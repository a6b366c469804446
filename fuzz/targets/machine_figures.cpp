// The machine's further figures as the dashboard reads them from the Brain's answers: the
// current answer's lists, a disk's io, a container's usage and a history point's totals,
// all read from the one object the input holds.
#include "brain_api/machine_figures.h"
#include "brain/brain_api.h"
#include "fuzz_support.h"

#include <nlohmann/json.hpp>

#include <cmath>

using namespace kavrel;
using namespace kavrel::brain_api;
using nlohmann::json;

namespace {

bool sound(const std::optional<double>& figure) {
    return !figure || (std::isfinite(*figure) && *figure >= 0);
}

bool sound(const std::optional<qint64>& figure) {
    return !figure || *figure >= 0;
}

bool named(const QString& name) {
    return !name.isEmpty() && name.size() <= maxNameLength;
}

// Written and read back, a figure keeps its presence and its value to the two decimals.
bool kept(const std::optional<double>& read, const std::optional<double>& again) {
    if (!read || !again)
        return !read && !again;
    return std::abs(*read - *again) <= 0.005 + std::abs(*read) * 1e-12;
}

template <typename Record> bool bounded(const std::optional<QList<Record>>& list) {
    return !list || list->size() <= maxListed;
}

void expectSound(const MachineFigures& figures) {
    KAVREL_FUZZ_EXPECT(bounded(figures.network) && bounded(figures.diskIo) &&
                       bounded(figures.gpuProcesses) && bounded(figures.fans));
    KAVREL_FUZZ_EXPECT(sound(figures.gpuPowerWatts));
    for (const InterfaceRates& rates : figures.network.value_or(QList<InterfaceRates>()))
        KAVREL_FUZZ_EXPECT(named(rates.name) && sound(rates.receivedPerSecond) &&
                           sound(rates.sentPerSecond));
    for (const DeviceIo& io : figures.diskIo.value_or(QList<DeviceIo>()))
        KAVREL_FUZZ_EXPECT(named(io.device) && sound(io.readPerSecond) &&
                           sound(io.writtenPerSecond) && sound(io.busyPercent));
    for (const GpuProcess& process : figures.gpuProcesses.value_or(QList<GpuProcess>())) {
        KAVREL_FUZZ_EXPECT(process.pid >= 0 && named(process.name) && sound(process.memoryBytes) &&
                           sound(process.enginePercent));
        KAVREL_FUZZ_EXPECT(!process.container || named(*process.container));
    }
    for (const Fan& fan : figures.fans.value_or(QList<Fan>()))
        KAVREL_FUZZ_EXPECT(named(fan.label) && fan.rpm >= 0);
}

// What the Brain writes of what was read, as the dashboard gets it: through the JSON text.
json writtenAndSent(const json& written) {
    const std::string text = written.dump();
    json sent = json::parse(text, nullptr, false);
    KAVREL_FUZZ_EXPECT(!sent.is_discarded());
    return sent;
}

// An element's figures written into an empty object, sent, and read again.
template <typename Figures>
Figures rewritten(const Figures& figures, void (*put)(json&, const Figures&),
                  Figures (*read)(const json&)) {
    json element = json::object();
    put(element, figures);
    return read(writtenAndSent(element));
}

void expectKept(const MachineFigures& read) {
    json written = {{"gpu", json::object()}};
    putMachineFigures(written, read);
    const MachineFigures again = readMachineFigures(writtenAndSent(written));
    KAVREL_FUZZ_EXPECT(kept(read.gpuPowerWatts, again.gpuPowerWatts));
    KAVREL_FUZZ_EXPECT(read.network.has_value() == again.network.has_value() &&
                       read.diskIo.has_value() == again.diskIo.has_value() &&
                       read.fans == again.fans);
    for (qsizetype i = 0; read.network && i < read.network->size(); ++i) {
        const InterfaceRates &a = read.network->at(i), &b = again.network->at(i);
        KAVREL_FUZZ_EXPECT(a.name == b.name && a.kind == b.kind &&
                           kept(a.receivedPerSecond, b.receivedPerSecond) &&
                           kept(a.sentPerSecond, b.sentPerSecond));
    }
    for (qsizetype i = 0; read.diskIo && i < read.diskIo->size(); ++i) {
        const DeviceIo &a = read.diskIo->at(i), &b = again.diskIo->at(i);
        KAVREL_FUZZ_EXPECT(a.device == b.device && kept(a.readPerSecond, b.readPerSecond) &&
                           kept(a.writtenPerSecond, b.writtenPerSecond) &&
                           kept(a.busyPercent, b.busyPercent));
    }
    // The GPU's list is written largest first and cut, so only its size is compared.
    KAVREL_FUZZ_EXPECT(read.gpuProcesses.has_value() == again.gpuProcesses.has_value());
    KAVREL_FUZZ_EXPECT(!read.gpuProcesses ||
                       again.gpuProcesses->size() ==
                           std::min<qsizetype>(read.gpuProcesses->size(), 16));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto current = parseJsonObject(fuzz::bytesOf(data, size));
    if (!current)
        return 0;
    const MachineFigures figures = readMachineFigures(*current);
    expectSound(figures);
    expectKept(figures);

    if (const auto disks = current->find("disks"); disks != current->end() && disks->is_array())
        for (const json& disk : *disks)
            if (const auto io = readDiskIo(disk))
                expectSound({std::nullopt, QList<DeviceIo>{*io}});

    const ContainerUsage usage = readContainerUsage(*current);
    KAVREL_FUZZ_EXPECT(sound(usage.cpuPercent) && sound(usage.memoryBytes));
    const ContainerUsage usageAgain = rewritten(usage, putContainerUsage, readContainerUsage);
    KAVREL_FUZZ_EXPECT(kept(usage.cpuPercent, usageAgain.cpuPercent) &&
                       usage.memoryBytes == usageAgain.memoryBytes);

    const NetworkTotals totals = readNetworkTotals(*current);
    KAVREL_FUZZ_EXPECT(sound(totals.receivedPerSecond) && sound(totals.sentPerSecond));
    const NetworkTotals totalsAgain = rewritten(totals, putNetworkTotals, readNetworkTotals);
    KAVREL_FUZZ_EXPECT(kept(totals.receivedPerSecond, totalsAgain.receivedPerSecond) &&
                       kept(totals.sentPerSecond, totalsAgain.sentPerSecond));
    return 0;
}

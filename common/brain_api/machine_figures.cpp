#include "brain_api/machine_figures.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace kavrel::brain_api {

using json = nlohmann::json;

namespace {

bool writable(double value) {
    return std::isfinite(value) && value >= 0;
}

void putRate(json& object, const char* key, const std::optional<double>& value) {
    if (value && writable(*value))
        object[key] = round2(*value);
}

void putWhole(json& object, const char* key, const std::optional<qint64>& value) {
    if (value && *value >= 0)
        object[key] = *value;
}

std::optional<double> figureOf(const json& object, const char* key) {
    const json* member = memberOf(object, key);
    return member ? readFigure(*member) : std::nullopt;
}

std::optional<qint64> wholeOf(const json& object, const char* key) {
    const std::optional<double> value = figureOf(object, key);
    // Past 2^63 no qint64 holds it.
    if (!value || *value >= 9.2e18)
        return std::nullopt;
    return qint64(std::llround(*value));
}

std::optional<QString> nameOf(const json& object, const char* key) {
    const json* member = memberOf(object, key);
    if (!member || !member->is_string() || member->get_ref<const std::string&>().empty())
        return std::nullopt;
    return QString::fromStdString(member->get<std::string>()).left(maxNameLength);
}

// A list member: absent unless it is an array; its elements that read, the first maxListed.
template <typename Record>
std::optional<QList<Record>> readList(const json& object, const char* key,
                                      std::optional<Record> (*read)(const json&)) {
    const json* member = memberOf(object, key);
    if (!member || !member->is_array())
        return std::nullopt;
    QList<Record> records;
    for (std::size_t i = 0; i < member->size() && i < std::size_t(maxListed); ++i)
        if (std::optional<Record> record = read((*member)[i]))
            records.append(std::move(*record));
    return records;
}

template <typename Record>
void putList(json& object, const char* key, const std::optional<QList<Record>>& records,
             json (*write)(const Record&)) {
    if (!records)
        return;
    json list = json::array();
    for (const Record& record : *records)
        list.push_back(write(record));
    object[key] = std::move(list);
}

const char* kindName(InterfaceRates::Kind kind) {
    return kind == InterfaceRates::Kind::Bridge ? "bridge" : "physical";
}

json interfaceJson(const InterfaceRates& rates) {
    json element = {{"interface", rates.name.toStdString()}};
    if (rates.kind)
        element["kind"] = kindName(*rates.kind);
    putRate(element, "rx_bytes_per_s", rates.receivedPerSecond);
    putRate(element, "tx_bytes_per_s", rates.sentPerSecond);
    return element;
}

std::optional<InterfaceRates> readInterface(const json& element) {
    const std::optional<QString> name = nameOf(element, "interface");
    if (!name)
        return std::nullopt;
    InterfaceRates rates{
        *name, {}, figureOf(element, "rx_bytes_per_s"), figureOf(element, "tx_bytes_per_s")};
    const json* kind = memberOf(element, "kind");
    for (const auto k : {InterfaceRates::Kind::Physical, InterfaceRates::Kind::Bridge})
        if (kind && kind->is_string() && *kind == kindName(k))
            rates.kind = k;
    return rates;
}

json deviceJson(const DeviceIo& io) {
    json element = {{"device", io.device.toStdString()}};
    putRate(element, "read_bytes_per_s", io.readPerSecond);
    putRate(element, "write_bytes_per_s", io.writtenPerSecond);
    putRate(element, "busy_percent", io.busyPercent);
    return element;
}

std::optional<DeviceIo> readDevice(const json& element) {
    const std::optional<QString> device = nameOf(element, "device");
    if (!device)
        return std::nullopt;
    return DeviceIo{*device, figureOf(element, "read_bytes_per_s"),
                    figureOf(element, "write_bytes_per_s"), figureOf(element, "busy_percent")};
}

json gpuProcessJson(const GpuProcess& process) {
    json element = {{"pid", process.pid}, {"name", process.name.toStdString()}};
    if (process.container)
        element["container"] = process.container->toStdString();
    putWhole(element, "memory_bytes", process.memoryBytes);
    putRate(element, "engine_percent", process.enginePercent);
    return element;
}

std::optional<GpuProcess> readGpuProcess(const json& element) {
    const std::optional<qint64> pid = wholeOf(element, "pid");
    const std::optional<QString> name = nameOf(element, "name");
    if (!pid || !name)
        return std::nullopt;
    return GpuProcess{*pid, *name, nameOf(element, "container"), wholeOf(element, "memory_bytes"),
                      figureOf(element, "engine_percent")};
}

json fanJson(const Fan& fan) {
    return {{"label", fan.label.toStdString()}, {"rpm", fan.rpm}};
}

std::optional<Fan> readFan(const json& element) {
    const std::optional<QString> label = nameOf(element, "label");
    const std::optional<qint64> rpm = wholeOf(element, "rpm");
    if (!label || !rpm)
        return std::nullopt;
    return Fan{*label, *rpm};
}

} // namespace

double round2(double value) {
    // A figure so large that a hundredfold is not finite has no hundredths to round.
    const double hundredfold = value * 100;
    return std::isfinite(hundredfold) ? std::round(hundredfold) / 100 : value;
}

const json* memberOf(const json& object, const char* key) {
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<double> readFigure(const json& value) {
    if (!value.is_number())
        return std::nullopt;
    const double number = value.get<double>();
    return writable(number) ? std::optional(number) : std::nullopt;
}

void putMachineFigures(json& current, const MachineFigures& figures) {
    putList(current, "network", figures.network, interfaceJson);
    putList(current, "disk_io", figures.diskIo, deviceJson);
    const auto gpu = current.find("gpu");
    if (gpu != current.end() && gpu->is_object())
        putRate(*gpu, "power_watts", figures.gpuPowerWatts);
    std::optional<QList<GpuProcess>> largest = figures.gpuProcesses;
    if (largest) {
        std::stable_sort(largest->begin(), largest->end(),
                         [](const GpuProcess& a, const GpuProcess& b) {
                             return a.memoryBytes.value_or(-1) > b.memoryBytes.value_or(-1);
                         });
        largest->resize(std::min(largest->size(), maxGpuProcesses));
    }
    putList(current, "gpu_processes", largest, gpuProcessJson);
    putList(current, "fans", figures.fans, fanJson);
}

MachineFigures readMachineFigures(const json& current) {
    MachineFigures figures;
    figures.network = readList(current, "network", readInterface);
    figures.diskIo = readList(current, "disk_io", readDevice);
    if (const json* gpu = memberOf(current, "gpu"))
        figures.gpuPowerWatts = figureOf(*gpu, "power_watts");
    figures.gpuProcesses = readList(current, "gpu_processes", readGpuProcess);
    figures.fans = readList(current, "fans", readFan);
    return figures;
}

void putDiskIo(json& disk, const DeviceIo& io) {
    disk["io"] = deviceJson(io);
}

std::optional<DeviceIo> readDiskIo(const json& disk) {
    const json* io = memberOf(disk, "io");
    return io ? readDevice(*io) : std::nullopt;
}

void putContainerUsage(json& container, const ContainerUsage& usage) {
    putRate(container, "cpu_percent", usage.cpuPercent);
    putWhole(container, "memory_bytes", usage.memoryBytes);
}

ContainerUsage readContainerUsage(const json& container) {
    return {figureOf(container, "cpu_percent"), wholeOf(container, "memory_bytes")};
}

void putNetworkTotals(json& point, const NetworkTotals& totals) {
    putRate(point, netReceivedMember, totals.receivedPerSecond);
    putRate(point, netSentMember, totals.sentPerSecond);
}

NetworkTotals readNetworkTotals(const json& point) {
    return {figureOf(point, netReceivedMember), figureOf(point, netSentMember)};
}

} // namespace kavrel::brain_api

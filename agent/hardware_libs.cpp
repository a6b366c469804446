#include "hardware_libs.h"

#include <sensors/sensors.h>

#include <QFile>

#include <dlfcn.h>

#include <algorithm>
#include <span>

#include <cstring>

namespace kavrel::brain {

SensorsCpuTemp::SensorsCpuTemp() : m_ready(sensors_init(nullptr) == 0) {}

SensorsCpuTemp::~SensorsCpuTemp() {
    if (m_ready)
        sensors_cleanup();
}

std::optional<double> SensorsCpuTemp::read() const {
    if (!m_ready)
        return std::nullopt;
    // Chips that measure the CPU itself; of their readings the package (Intel) or
    // control (AMD) one, else the hottest.
    static const char* const cpuChips[] = {"k10temp", "coretemp", "zenpower", "cpu_thermal",
                                           "cpu-thermal"};
    static const char* const packageLabels[] = {"Package id 0", "Tctl", "Tdie"};
    std::optional<double> hottest;
    int chipIndex = 0;
    // chipIndex is libsensors' own cursor: it starts at 0 and each call advances it, until null
    // ends the list. featureIndex does the same within a chip, so it restarts for each one.
    while (const sensors_chip_name* chip = sensors_get_detected_chips(nullptr, &chipIndex)) {
        if (std::none_of(std::begin(cpuChips), std::end(cpuChips),
                         [&](const char* name) { return std::strcmp(chip->prefix, name) == 0; }))
            continue;
        int featureIndex = 0;
        while (const sensors_feature* feature = sensors_get_features(chip, &featureIndex)) {
            if (feature->type != SENSORS_FEATURE_TEMP)
                continue;
            const sensors_subfeature* input =
                sensors_get_subfeature(chip, feature, SENSORS_SUBFEATURE_TEMP_INPUT);
            double value = 0;
            // A sensor that has no input or fails to read is passed over, so the others still
            // count.
            if (!input || sensors_get_value(chip, input->number, &value) != 0)
                continue;
            char* label = sensors_get_label(chip, feature);
            const bool package =
                label && std::any_of(std::begin(packageLabels), std::end(packageLabels),
                                     [&](const char* l) { return std::strcmp(label, l) == 0; });
            // libsensors allocates the label for the caller. It is freed once compared, ahead of
            // the return below, so neither path leaks it.
            std::free(label);
            // The first package reading ends the search even if a hotter one was seen: a core at
            // 71 followed by "Package id 0" at 68 gives 68.
            if (package)
                return value;
            if (!hottest || value > *hottest)
                hottest = value;
        }
    }
    return hottest;
}

// The few NVML calls used, declared here as the driver's ABI defines them.
struct Nvml::Api {
    using Device = void*;
    struct Utilization {
        unsigned int gpu;
        unsigned int memory;
    };
    void* library = nullptr;
    int (*shutdown)() = nullptr;
    int (*deviceByIndex)(unsigned int, Device*) = nullptr;
    int (*temperature)(Device, int, unsigned int*) = nullptr;
    int (*utilization)(Device, Utilization*) = nullptr;
    int (*name)(Device, char*, unsigned int) = nullptr;
    // Optional: drivers older than the call lack it.
    int (*power)(Device, unsigned int*) = nullptr; // milliwatts
    // nvmlProcessInfo_t of the _v2 and _v3 calls.
    struct ProcessInfo {
        unsigned int pid;
        unsigned long long usedGpuMemory;
        unsigned int gpuInstanceId;
        unsigned int computeInstanceId;
    };
    using ProcessList = int (*)(Device, unsigned int*, ProcessInfo*);
    ProcessList computeProcesses = nullptr;
    ProcessList graphicsProcesses = nullptr;
};

Nvml::Nvml(const QString& libraryName) {
    void* library = dlopen(QFile::encodeName(libraryName).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return;
    const auto symbol = [&](const char* name) { return dlsym(library, name); };
    auto* init = reinterpret_cast<int (*)()>(symbol("nvmlInit_v2"));
    auto api = std::make_unique<Api>();
    api->library = library;
    api->shutdown = reinterpret_cast<int (*)()>(symbol("nvmlShutdown"));
    api->deviceByIndex = reinterpret_cast<int (*)(unsigned int, Api::Device*)>(
        symbol("nvmlDeviceGetHandleByIndex_v2"));
    api->temperature = reinterpret_cast<int (*)(Api::Device, int, unsigned int*)>(
        symbol("nvmlDeviceGetTemperature"));
    api->utilization = reinterpret_cast<int (*)(Api::Device, Api::Utilization*)>(
        symbol("nvmlDeviceGetUtilizationRates"));
    api->name =
        reinterpret_cast<int (*)(Api::Device, char*, unsigned int)>(symbol("nvmlDeviceGetName"));
    api->power =
        reinterpret_cast<int (*)(Api::Device, unsigned int*)>(symbol("nvmlDeviceGetPowerUsage"));
    const auto processList = [&](const char* v3, const char* v2) {
        void* call = symbol(v3);
        return reinterpret_cast<Api::ProcessList>(call ? call : symbol(v2));
    };
    api->computeProcesses = processList("nvmlDeviceGetComputeRunningProcesses_v3",
                                        "nvmlDeviceGetComputeRunningProcesses_v2");
    api->graphicsProcesses = processList("nvmlDeviceGetGraphicsRunningProcesses_v3",
                                         "nvmlDeviceGetGraphicsRunningProcesses_v2");
    if (!init || !api->shutdown || !api->deviceByIndex || !api->temperature || !api->utilization ||
        !api->name || init() != 0) {
        dlclose(library);
        return;
    }
    m_api = api.release();
}

Nvml::~Nvml() {
    if (!m_api)
        return;
    // Shutdown is code inside the library, so it must run before dlclose unmaps it.
    m_api->shutdown();
    dlclose(m_api->library);
    delete m_api;
}

std::optional<Gpu> Nvml::read() const {
    Api::Device device = nullptr;
    if (!m_api || m_api->deviceByIndex(0, &device) != 0)
        return std::nullopt;
    Gpu gpu;
    char name[96] = {};
    gpu.name = m_api->name(device, name, sizeof name - 1) == 0 ? QString::fromUtf8(name)
                                                               : QStringLiteral("NVIDIA");
    unsigned int temp = 0;
    constexpr int gpuSensor = 0; // NVML_TEMPERATURE_GPU
    if (m_api->temperature(device, gpuSensor, &temp) == 0)
        gpu.temp = temp;
    Api::Utilization utilization{};
    if (m_api->utilization(device, &utilization) == 0)
        gpu.usage = utilization.gpu;
    unsigned int milliwatts = 0;
    if (m_api->power && m_api->power(device, &milliwatts) == 0)
        gpu.powerWatts = milliwatts / 1000.0;
    return gpu;
}

QList<GpuUser> Nvml::processes() const {
    Api::Device device = nullptr;
    QList<GpuUser> users;
    if (!m_api || m_api->deviceByIndex(0, &device) != 0)
        return users;
    // What NVML says when it does not know a process's memory (NVML_VALUE_NOT_AVAILABLE).
    constexpr unsigned long long notAvailable = ~0ull;
    for (const Api::ProcessList list : {m_api->computeProcesses, m_api->graphicsProcesses}) {
        Api::ProcessInfo infos[64] = {};
        unsigned int count = std::size(infos);
        // More than fit (NVML_ERROR_INSUFFICIENT_SIZE) gives none: the list is then left out.
        if (!list || list(device, &count, infos) != 0)
            continue;
        for (const Api::ProcessInfo& info :
             std::span(infos, std::min<size_t>(count, std::size(infos)))) {
            const auto known = std::find_if(users.begin(), users.end(), [&](const GpuUser& u) {
                return u.pid == int(info.pid);
            });
            GpuUser& user = known != users.end() ? *known : users.emplace_back();
            user.pid = int(info.pid);
            // A process in both lists is given its whole memory in each.
            if (info.usedGpuMemory != notAvailable)
                user.memoryBytes =
                    std::max<quint64>(user.memoryBytes.value_or(0), info.usedGpuMemory);
        }
    }
    return users;
}

} // namespace kavrel::brain

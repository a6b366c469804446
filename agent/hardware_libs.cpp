/*
 * Reads the CPU's temperature through libsensors, and a graphics card's name, temperature and load
 * through NVML. Both classes set their library up once, in the constructor, and remember success
 * as a true m_ready or a non-null m_api. Each read() tests that first, returning nullopt after a
 * failed setup, and otherwise asks the library afresh; the destructors undo only a setup that
 * succeeded.
 */
#include "hardware_libs.h"

#include <sensors/sensors.h>

#include <dlfcn.h>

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
    // NVML writes straight into this struct, so the order and types of its fields must stay as
    // they are.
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
};

Nvml::Nvml() {
    void* library = dlopen("libnvidia-ml.so.1", RTLD_NOW | RTLD_LOCAL);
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
    // init() runs last, only once every symbol is found, so the library is never closed here while
    // initialised. m_api then stays null.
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
    // Only the first card, index 0, is read.
    if (!m_api || m_api->deviceByIndex(0, &device) != 0)
        return std::nullopt;
    Gpu gpu;
    // Zero-filled and passed as 95 bytes, so the last byte always ends the string.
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
    return gpu;
}

} // namespace kavrel::brain

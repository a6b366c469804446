#pragma once

#include "collectors/reading.h"

#include <optional>

namespace kavrel::brain {

// The CPU temperature through libsensors (lm-sensors): the package or control reading of
// the CPU's own sensor chip. Not thread-safe, like libsensors; one sampler owns it.
class SensorsCpuTemp {
public:
    SensorsCpuTemp();
    ~SensorsCpuTemp();
    SensorsCpuTemp(const SensorsCpuTemp&) = delete;
    SensorsCpuTemp& operator=(const SensorsCpuTemp&) = delete;

    std::optional<double> read() const;

private:
    bool m_ready = false;
};

// An NVIDIA card through NVML, loaded with dlopen so that the service neither links nor
// needs the driver's library; absent (read() gives nothing) on machines without it. NVML may
// be called from several threads at once.
class Nvml {
public:
    explicit Nvml(const QString& library = QStringLiteral("libnvidia-ml.so.1"));
    ~Nvml();
    Nvml(const Nvml&) = delete;
    Nvml& operator=(const Nvml&) = delete;

    // Whether the driver's library was found and answers.
    bool available() const { return m_api != nullptr; }
    std::optional<Gpu> read() const;
    // The processes that hold the first card's memory (compute and graphics), by pid, with
    // the memory each holds where the driver says; nothing without a card.
    QList<GpuUser> processes() const;

private:
    struct Api;
    Api* m_api = nullptr;
};

} // namespace kavrel::brain

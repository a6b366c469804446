// A stand-in for NVIDIA's libnvidia-ml: one card with two processes, the calls the service
// makes, with the driver's ABI. One process's memory is one NVML does not know.
#include <cstring>

namespace {

struct ProcessInfo {
    unsigned int pid;
    unsigned long long usedGpuMemory;
    unsigned int gpuInstanceId;
    unsigned int computeInstanceId;
};

int card = 0;
constexpr int success = 0;
constexpr int insufficientSize = 7;

int list(unsigned int* count, ProcessInfo* infos, const ProcessInfo* given, unsigned int n) {
    if (*count < n) {
        *count = n;
        return insufficientSize;
    }
    std::memcpy(infos, given, n * sizeof(ProcessInfo));
    *count = n;
    return success;
}

} // namespace

// NVML's own names, as the service looks them up.
// NOLINTBEGIN(readability-identifier-naming)
extern "C" {
int nvmlInit_v2() {
    return success;
}
int nvmlShutdown() {
    return success;
}
int nvmlDeviceGetHandleByIndex_v2(unsigned int index, void** device) {
    *device = &card;
    return index == 0 ? success : 2;
}
int nvmlDeviceGetName(void*, char* name, unsigned int length) {
    std::strncpy(name, "NVIDIA GeForce RTX 4090", length);
    return success;
}
int nvmlDeviceGetTemperature(void*, int, unsigned int* temp) {
    *temp = 64;
    return success;
}
int nvmlDeviceGetUtilizationRates(void*, unsigned int* rates) {
    rates[0] = 81;
    rates[1] = 30;
    return success;
}
int nvmlDeviceGetPowerUsage(void*, unsigned int* milliwatts) {
    *milliwatts = 312'500;
    return success;
}
int nvmlDeviceGetComputeRunningProcesses_v3(void*, unsigned int* count, ProcessInfo* infos) {
    static const ProcessInfo compute[] = {{4242, 5'368'709'120ull, 0, 0}, {4300, ~0ull, 0, 0}};
    return list(count, infos, compute, 2);
}
int nvmlDeviceGetGraphicsRunningProcesses_v3(void*, unsigned int* count, ProcessInfo* infos) {
    // The same process in both lists, with its whole memory in each.
    static const ProcessInfo graphics[] = {{4242, 5'368'709'120ull, 0, 0}};
    return list(count, infos, graphics, 1);
}
}
// NOLINTEND(readability-identifier-naming)

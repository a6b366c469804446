#pragma once

// The members of the Brain API's answers, by answer and group, as kavrel-brain and the
// simulator write them and the dashboard reads them. The new figures' members are with their
// records (machine_figures.h).
namespace kavrel::brain_api::member {

// Every answer other than 200.
inline constexpr char detail[] = "detail";

// GET /health
namespace health {
inline constexpr char status[] = "status";
inline constexpr char features[] = "features";
inline constexpr char version[] = "version";
inline constexpr char auth[] = "auth"; // "bearer" when every other request needs the token
} // namespace health

// GET /metrics/hardware/current; a history point has the same groups.
namespace current {
inline constexpr char timestamp[] = "timestamp";
inline constexpr char cpu[] = "cpu";
inline constexpr char ram[] = "ram";
inline constexpr char gpu[] = "gpu";
inline constexpr char disk[] = "disk";
inline constexpr char topCpuProcesses[] = "top_cpu_processes";
} // namespace current

namespace cpu {
inline constexpr char usage[] = "usage";
inline constexpr char cores[] = "cores";
inline constexpr char temp[] = "temp";
} // namespace cpu

namespace ram {
inline constexpr char percent[] = "percent";
inline constexpr char used[] = "used";
inline constexpr char total[] = "total";
} // namespace ram

namespace gpu {
inline constexpr char name[] = "name";
inline constexpr char temp[] = "temp";
inline constexpr char usage[] = "usage";
} // namespace gpu

namespace disk {
inline constexpr char name[] = "name";
inline constexpr char mountpoint[] = "mountpoint";
inline constexpr char percent[] = "percent";
inline constexpr char used[] = "used";
inline constexpr char total[] = "total";
inline constexpr char temp[] = "temp";
} // namespace disk

// One element of top_cpu_processes.
namespace process {
inline constexpr char pid[] = "pid";
inline constexpr char name[] = "name";
inline constexpr char cpuPercent[] = "cpu_percent";
inline constexpr char memoryMb[] = "memory_mb";
} // namespace process

// One element of GET /metrics/events/cpu.
namespace event {
inline constexpr char startTime[] = "start_time";
inline constexpr char durationSecs[] = "duration_secs";
inline constexpr char peakCpu[] = "peak_cpu";
inline constexpr char peakTemp[] = "peak_temp";
inline constexpr char topProcess[] = "top_process";
} // namespace event

// GET /metrics/summary/weekly
namespace weekly {
inline constexpr char avgCpu[] = "avg_cpu";
inline constexpr char peakCpu[] = "peak_cpu";
inline constexpr char avgTemp[] = "avg_temp";
inline constexpr char peakTemp[] = "peak_temp";
inline constexpr char highLoadCount[] = "high_load_count";
inline constexpr char samples[] = "samples";
} // namespace weekly

} // namespace kavrel::brain_api::member

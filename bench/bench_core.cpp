// The small pieces that run on every poll or every repaint: the current-metrics transform,
// the number and date-time formats, and the version comparison of the update check. Each
// is timed over a table of inputs, the usual ones and the ones that take a longer path.
#include "brain/metrics_reader.h"
#include "updates/release_check.h"
#include "util/formats.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <string>

using namespace kavrel;
using nlohmann::json;

namespace {

// One current-metrics answer as the Brain API sends it: four disks, ten processes.
json currentMetrics() {
    json disks = json::array();
    for (const char* name : {"/dev/nvme0n1p2", "/dev/sda1", "/dev/sdb1", "/dev/sdc1"})
        disks.push_back({{"name", name},
                         {"percent", 67.8},
                         {"used", 728435023462LL},
                         {"total", 1073741824000LL},
                         {"temp", 42}});
    json processes = json::array();
    for (int i = 0; i < 10; ++i)
        processes.push_back({{"name", "python3"},
                             {"pid", 4100 + i},
                             {"cpu_percent", 12.5 - i},
                             {"memory_mb", 512}});
    return {{"cpu", {{"usage", 35.5}, {"temp", 62}}},
            {"ram", {{"percent", 58.2}, {"used", 19971597926LL}, {"total", 34359738368LL}}},
            {"gpu", {{"temp", 55.4}, {"usage", 12}}},
            {"disk", disks},
            {"top_cpu_processes", processes}};
}

template <typename Input, typename Run>
void registerTable(const std::string& group,
                   std::initializer_list<std::pair<const char*, Input>> cases, Run run) {
    for (const auto& [name, input] : cases)
        benchmark::RegisterBenchmark((group + "/" + name).c_str(),
                                     [input, run](benchmark::State& state) {
                                         for (auto _ : state)
                                             benchmark::DoNotOptimize(run(input));
                                     });
}

void registerAll() {
    json wrongKind = currentMetrics();
    wrongKind["disk"][3]["used"] = "728435023462"; // the last member read fails
    registerTable<json>(
        "transformBrainMetrics",
        {{"full", currentMetrics()}, {"empty", json::object()}, {"wrongKind", wrongKind}},
        [](const json& response) { return _transformBrainMetrics(response); });

    registerTable<double>("oneDecimal",
                          {{"typical", 35.55}, {"large", 1000.04}, {"negativeHalf", -2.25}},
                          oneDecimal);
    registerTable<double>("noDecimals", {{"typical", 55.4}, {"half", 2.5}}, noDecimals);
    registerTable<json>("naturalForm", {{"integer", 512}, {"real", 512.5}, {"wholeReal", 512.0}},
                        naturalForm);
    registerTable<QString>("formatDateTime",
                           {{"plain", QStringLiteral("2024-03-05T14:07:31")},
                            {"offset", QStringLiteral("2024-03-05T23:30:00.123456+02:00")},
                            {"invalid", QStringLiteral("yesterday")}},
                           _formatDateTime);
    registerTable<std::chrono::system_clock::time_point>(
        "localIsoDateTime",
        {{"milliseconds",
          std::chrono::system_clock::time_point(std::chrono::milliseconds(1740837909120))},
         {"microseconds",
          std::chrono::system_clock::time_point(std::chrono::microseconds(1740837909120517))}},
        localIsoDateTime);

    using Versions = std::pair<QString, QString>;
    registerTable<Versions>(
        "isNewerVersion",
        {{"newerPatch", {QStringLiteral("1.2.10"), QStringLiteral("1.2.9")}},
         {"equal", {QStringLiteral("1.0.0"), QStringLiteral("1.0.0")}},
         {"shortAndSuffixed", {QStringLiteral("2.0-beta"), QStringLiteral("1.9.9")}}},
        [](const Versions& v) { return isNewerVersion(v.first, v.second); });
}

} // namespace

int main(int argc, char* argv[]) {
    registerAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

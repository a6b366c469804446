#pragma once

#include <QLatin1StringView>
#include <QStringList>

#include <nlohmann/json_fwd.hpp>

namespace kavrel::brain_api {

// Whether a request to an endpoint leaves a line in kavrel-brain's journal (who asked it, of
// which target, with what result).
enum class Audit {
    None,  // the reads the dashboard makes every few seconds
    Every, // commands, and the logs a person asked for
    // as Every, except an answered poll of a log view that follows a journal ("after" in the
    // query): it asks every few seconds, and would feed kavrel-brain's own journal to itself
    UnlessFollowing,
};

// One endpoint of the Brain API: what kavrel-brain and the simulator serve, and the dashboard
// asks for.
struct Endpoint {
    const char* method;
    // The path's segments after its first "/"; "{}" stands for one segment (a name), which the
    // handler gets decoded.
    const char* pattern;
    Audit audit = Audit::None;
    const char* action = nullptr; // the journal's name for it, when audited
    // The journal's target when it is not the first name in the path.
    const char* target = nullptr;
};

namespace endpoint {
inline constexpr Endpoint health{"GET", "health"};
inline constexpr Endpoint currentMetrics{"GET", "metrics/hardware/current"};
inline constexpr Endpoint history{"GET", "metrics/hardware/history"};
inline constexpr Endpoint cpuEvents{"GET", "metrics/events/cpu"};
inline constexpr Endpoint weeklySummary{"GET", "metrics/summary/weekly"};
inline constexpr Endpoint prometheus{"GET", "metrics"};

inline constexpr Endpoint containers{"GET", "docker/containers"};
inline constexpr Endpoint containerStart{"POST", "docker/{}/start", Audit::Every,
                                         "container start"};
inline constexpr Endpoint containerStop{"POST", "docker/{}/stop", Audit::Every, "container stop"};
inline constexpr Endpoint containerLogs{"GET", "docker/{}/logs", Audit::Every, "container logs"};

inline constexpr Endpoint services{"GET", "services/list"};
inline constexpr Endpoint serviceStart{"POST", "services/{}/start", Audit::Every, "service start"};
inline constexpr Endpoint serviceStop{"POST", "services/{}/stop", Audit::Every, "service stop"};
inline constexpr Endpoint serviceRestart{"POST", "services/{}/restart", Audit::Every,
                                         "service restart"};
inline constexpr Endpoint serviceLogs{"GET", "services/{}/logs", Audit::UnlessFollowing,
                                      "service logs"};

inline constexpr Endpoint reboot{"POST", "system/reboot", Audit::Every, "reboot", "machine"};
inline constexpr Endpoint shutdown{"POST", "system/shutdown", Audit::Every, "shutdown", "machine"};

inline constexpr Endpoint alerts{"GET", "alerts"};
inline constexpr Endpoint alertsTest{"POST", "alerts/test", Audit::Every, "alerts test",
                                     "channels"};
} // namespace endpoint

// What /health's "features" names beyond the basic endpoints.
namespace feature {
inline constexpr QLatin1StringView serviceLogs{"service-logs"};
inline constexpr QLatin1StringView alerts{"alerts"};
} // namespace feature

// What GET /health says beside "ok": the features, whether every other request must carry a
// token (so that a dashboard that has none can say so at connect), and the serving
// kavrel-brain's version.
struct Health {
    QStringList features;
    bool tokenRequired = false;
    QString version;
};
nlohmann::json writeHealth(const Health& health);

// The endpoint's path segments with `names` in the places of its "{}", in order, undecoded:
// the dashboard's URLs are built from them.
QStringList segmentsOf(const Endpoint& endpoint, const QStringList& names = {});

} // namespace kavrel::brain_api

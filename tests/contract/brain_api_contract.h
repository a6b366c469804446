#pragma once

// The Brain API as the dashboard uses it, written once for both servers that answer it
// (kavrel-brain and the simulator): what each answer holds, and what each request that breaks
// a rule gets. test_brain_api_contract sends every row to both; docs/brain-api-contract.md says
// how to read a row and how to add one.

namespace kavrel::contract {

// An answer's shape, written as JSON. A string stands for a value: "string", "number",
// "integer", "boolean"; "number>=N", a number no less than N; "a|b", either of the two;
// "local-time", a local date-time to the second without a zone (2024-03-05T14:07:31); "zoned-time",
// one with milliseconds and its offset (2024-03-05T14:07:31.042+01:00); "=word", exactly that
// string. An object lists every member it may hold, a name ending in "?" being one it may leave
// out. An array holds one shape, that of every element.
namespace shape {

// Every answer other than 200.
inline constexpr const char* error = R"({"detail": "string"})";

// "auth" is there because both servers ask for a token here; a Brain that asks for none
// leaves it out. "version" is the serving kavrel-brain's.
inline constexpr const char* health =
    R"({"status": "=ok", "features": ["string"], "auth": "=bearer", "version": "string"})";

// Both servers' machines here report each further figure (network, disk I/O, the GPU's
// processes, fans), so the contract holds both to them; a Brain on a machine without one
// leaves that member out.
inline constexpr const char* current = R"({
    "timestamp": "local-time",
    "cpu": {"usage": "number", "cores": "integer", "temp?": "number"},
    "ram?": {"percent": "number", "used": "integer", "total": "integer"},
    "gpu?": {"name": "string", "temp?": "number", "usage?": "number", "power_watts?": "number>=0"},
    "disk": [{"name": "string", "mountpoint": "string", "percent": "number",
              "used": "integer", "total": "integer", "temp?": "number",
              "io?": {"device": "string", "read_bytes_per_s?": "number>=0",
                      "write_bytes_per_s?": "number>=0", "busy_percent?": "number>=0"}}],
    "top_cpu_processes": [{"pid": "integer", "name": "string", "cpu_percent": "number",
                           "memory_mb": "number"}],
    "network?": [{"interface": "string", "kind?": "=physical|=bridge",
                  "rx_bytes_per_s?": "number>=0", "tx_bytes_per_s?": "number>=0"}],
    "disk_io?": [{"device": "string", "read_bytes_per_s?": "number>=0",
                  "write_bytes_per_s?": "number>=0", "busy_percent?": "number>=0"}],
    "gpu_processes?": [{"pid": "integer", "name": "string", "container?": "string",
                        "memory_bytes?": "integer", "engine_percent?": "number>=0"}],
    "fans?": [{"label": "string", "rpm": "integer"}]})";

inline constexpr const char* history = R"([{
    "timestamp": "local-time",
    "cpu": {"usage": "number", "temp?": "number"},
    "ram": {"percent": "number"},
    "gpu?": {"temp?": "number", "usage?": "number"},
    "net_rx_bytes_per_s?": "number>=0", "net_tx_bytes_per_s?": "number>=0"}])";

// A stretch of samples at or over the high-load threshold, 90 % as kavrel-brain's default.
inline constexpr const char* events = R"([{
    "start_time": "local-time", "duration_secs": "integer", "peak_cpu": "number>=90",
    "top_process": "string", "peak_temp?": "number"}])";

inline constexpr const char* weekly = R"({
    "avg_cpu": "number", "peak_cpu": "number", "high_load_count": "integer",
    "samples": "integer", "avg_temp?": "number", "peak_temp?": "number"})";

inline constexpr const char* containers = R"({"containers": [{
    "id": "string", "name": "string", "image": "string", "state": "string",
    "status": "string", "cpu_percent?": "number>=0", "memory_bytes?": "integer"}]})";

inline constexpr const char* containerLogs = R"({"logs": ["string"], "truncated": "boolean"})";

inline constexpr const char* containerCommand = R"({"status": "=success", "message": "string"})";

inline constexpr const char* services = R"({"services": [{
    "name": "string", "active": "boolean", "enabled": "boolean", "status": "string",
    "sub_state": "string", "description": "string"}]})";

inline constexpr const char* serviceCommand =
    R"({"status": "=success", "service": "string", "action": "string"})";

inline constexpr const char* journal = R"({
    "logs": [{"time": "zoned-time", "priority": "integer", "message": "string"}],
    "cursor": "string"})";

inline constexpr const char* power = R"({"status": "=success", "message": "string"})";

// The newest events first (at most 100), and the alerts firing now.
inline constexpr const char* alerts = R"({
    "active": [{"rule": "string", "since": "local-time", "value": "number|string",
                "message": "string"}],
    "events": [{"id": "integer", "rule": "string", "state": "=firing|=resolved",
                "time": "local-time", "value": "number|string", "message": "string"}]})";

inline constexpr const char* alertTest =
    R"({"status": "=queued", "id": "integer", "channels": ["string"]})";

} // namespace shape

// A request's header lines; {host} is the server's own address and port, {port} its port,
// {token} the token it asks for. Each request also says "Connection: close" and, unless it is
// a GET, its Content-Length, as the dashboard's do.
namespace ask {
inline constexpr const char* dashboard = "Host: {host}\r\nAuthorization: Bearer {token}\r\n";
inline constexpr const char* noToken = "Host: {host}\r\n";
inline constexpr const char* wrongToken =
    "Host: {host}\r\n"
    "Authorization: Bearer 0000000000000000000000000000000000000000000000000000000000000000\r\n";
} // namespace ask

// One request and what it gets. In the target, {container} and {service} are the first ones
// the server lists, {closed-container} and {closed-service} ones its machine has but its
// owner did not open, {cursor} the cursor of the last lines of {service}'s journal, and
// {history} the dashboard's own query for the last hour.
struct Row {
    const char* name;
    const char* method;
    const char* target;
    int status;
    const char* shape = nullptr; // of a 200; every other answer is an error
    const char* headers = ask::dashboard;
    const char* body = "";
    int most = -1; // the most elements the answer (or its "logs") may hold; -1: any number
};

inline const Row reads[] = {
    {"health", "GET", "/health", 200, shape::health},
    {"health, probed without a token", "GET", "/health", 200, shape::health, ask::noToken},
    {"health, with a wrong token", "GET", "/health", 401, nullptr, ask::wrongToken},
    {"health, posted", "POST", "/health", 405},
    {"current metrics", "GET", "/metrics/hardware/current", 200, shape::current},
    {"current metrics, posted", "POST", "/metrics/hardware/current", 405},
    {"history, the dashboard's last hour", "GET", "/metrics/hardware/history?{history}", 200,
     shape::history},
    {"history, bounds with zones", "GET",
     "/metrics/hardware/history?from=2024-03-05T10:00:00%2B01:00&to=2024-03-05T11:00:00Z", 200,
     shape::history},
    {"history, no end", "GET", "/metrics/hardware/history?from=2024-03-05T10:00:00", 400},
    {"history, no range", "GET", "/metrics/hardware/history", 400},
    {"history, a bound that is no date-time", "GET",
     "/metrics/hardware/history?from=yesterday&to=2024-03-05T11:00:00", 400},
    {"history, from after to", "GET",
     "/metrics/hardware/history?from=2024-03-05T11:00:00&to=2024-03-05T10:00:00", 400},
    {"CPU events, as the dashboard asks", "GET", "/metrics/events/cpu?limit=5", 200, shape::events,
     ask::dashboard, "", 5},
    {"CPU events, no limit", "GET", "/metrics/events/cpu", 200, shape::events, ask::dashboard, "",
     10},
    {"CPU events, limit 1", "GET", "/metrics/events/cpu?limit=1", 200, shape::events,
     ask::dashboard, "", 1},
    {"CPU events, limit 1000", "GET", "/metrics/events/cpu?limit=1000", 200, shape::events},
    {"CPU events, limit 0", "GET", "/metrics/events/cpu?limit=0", 400},
    {"CPU events, limit 1001", "GET", "/metrics/events/cpu?limit=1001", 400},
    {"CPU events, limit -3", "GET", "/metrics/events/cpu?limit=-3", 400},
    {"CPU events, limit 2.5", "GET", "/metrics/events/cpu?limit=2.5", 400},
    {"CPU events, limit abc", "GET", "/metrics/events/cpu?limit=abc", 400},
    {"CPU events, an empty limit", "GET", "/metrics/events/cpu?limit=", 400},
    {"weekly summary", "GET", "/metrics/summary/weekly", 200, shape::weekly},
    {"weekly summary, deleted", "DELETE", "/metrics/summary/weekly", 405},
    {"an unknown path", "GET", "/no/such/path", 404},
    {"a path above an endpoint", "GET", "/metrics/hardware", 404},
};

inline const Row containers[] = {
    {"containers", "GET", "/docker/containers", 200, shape::containers},
    {"containers, posted", "POST", "/docker/containers", 405},
    {"a container started", "POST", "/docker/{container}/start", 200, shape::containerCommand},
    {"a container stopped", "POST", "/docker/{container}/stop", 200, shape::containerCommand},
    {"a container's start, read", "GET", "/docker/{container}/start", 405},
    {"a container's logs", "GET", "/docker/{container}/logs", 200, shape::containerLogs},
    {"a container's logs, posted", "POST", "/docker/{container}/logs", 405},
    {"an unknown container started", "POST", "/docker/no-such-container/start", 404},
    {"an unknown container's logs", "GET", "/docker/no-such-container/logs", 404},
    {"a closed container stopped", "POST", "/docker/{closed-container}/stop", 403},
    {"a closed container's logs", "GET", "/docker/{closed-container}/logs", 403},
    {"a name with an encoded slash", "POST", "/docker/{container}%2F..%2Fx/stop", 404},
    {"a command no container has", "POST", "/docker/{container}/restart", 404},
};

inline const Row services[] = {
    {"services", "GET", "/services/list", 200, shape::services},
    {"services, posted", "POST", "/services/list", 405},
    {"a service started", "POST", "/services/{service}/start", 200, shape::serviceCommand},
    {"a service stopped", "POST", "/services/{service}/stop", 200, shape::serviceCommand},
    {"a service restarted", "POST", "/services/{service}/restart", 200, shape::serviceCommand},
    {"a service's restart, read", "GET", "/services/{service}/restart", 405},
    {"an unknown service started", "POST", "/services/no-such-service/start", 403},
    {"a closed service stopped", "POST", "/services/{closed-service}/stop", 403},
    {"a name with an encoded slash", "POST", "/services/{service}%2F..%2F{closed-service}/stop",
     403},
    {"a service itself", "GET", "/services/{service}", 404},
    {"a journal, as the dashboard opens it", "GET", "/services/{service}/logs?lines=100", 200,
     shape::journal, ask::dashboard, "", 100},
    {"a journal, no query", "GET", "/services/{service}/logs", 200, shape::journal, ask::dashboard,
     "", 100},
    {"a journal, 1 line", "GET", "/services/{service}/logs?lines=1", 200, shape::journal,
     ask::dashboard, "", 1},
    {"a journal, 1000 lines", "GET", "/services/{service}/logs?lines=1000", 200, shape::journal,
     ask::dashboard, "", 1000},
    {"a journal, 0 lines", "GET", "/services/{service}/logs?lines=0", 400},
    {"a journal, 1001 lines", "GET", "/services/{service}/logs?lines=1001", 400},
    {"a journal, lines abc", "GET", "/services/{service}/logs?lines=abc", 400},
    {"a journal, an empty count", "GET", "/services/{service}/logs?lines=", 400},
    {"a journal after a cursor", "GET", "/services/{service}/logs?after={cursor}", 200,
     shape::journal, ask::dashboard, "", 1000},
    {"a journal after an empty cursor", "GET", "/services/{service}/logs?after=", 200,
     shape::journal, ask::dashboard, "", 1000},
    {"a journal after no cursor of its own", "GET", "/services/{service}/logs?after=not-a-cursor",
     400},
    {"a journal, lines and a cursor", "GET", "/services/{service}/logs?lines=5&after={cursor}",
     400},
    {"an unknown service's journal", "GET", "/services/no-such-service/logs", 403},
    {"a closed service's journal", "GET", "/services/{closed-service}/logs", 403},
    {"a journal, posted", "POST", "/services/{service}/logs", 405},
};

// Both servers have rules, past events and a channel for the test message.
inline const Row alerts[] = {
    {"alerts", "GET", "/alerts", 200, shape::alerts},
    {"alerts, posted", "POST", "/alerts", 405},
    {"alerts without a token", "GET", "/alerts", 401, nullptr, ask::noToken},
    {"a test notification", "POST", "/alerts/test", 200, shape::alertTest},
    {"a test notification, read", "GET", "/alerts/test", 405},
    {"a test notification without a token", "POST", "/alerts/test", 401, nullptr, ask::noToken},
    {"a test notification typed as text", "POST", "/alerts/test", 415, nullptr,
     "Host: {host}\r\nAuthorization: Bearer {token}\r\nContent-Type: text/plain\r\n"},
};

// A command here takes the machine down (the simulator's; kavrel-brain's here controls a
// fake logind): every row meets a fresh one.
inline const Row power[] = {
    {"reboot", "POST", "/system/reboot", 200, shape::power},
    {"shutdown", "POST", "/system/shutdown", 200, shape::power},
    {"reboot, read", "GET", "/system/reboot", 405},
    {"shutdown, read", "GET", "/system/shutdown", 405},
};

// What every request must show before any route sees it, in the order it is judged: its Host,
// no mark of a web page, a body only as JSON, then the token (which GET /health may leave out).
inline const Row requestRules[] = {
    {"no token", "GET", "/docker/containers", 401, nullptr, ask::noToken},
    {"no token on a command", "POST", "/docker/{container}/stop", 401, nullptr, ask::noToken},
    {"no token on an unknown path", "GET", "/no/such/path", 401, nullptr, ask::noToken},
    {"a wrong token", "GET", "/services/list", 401, nullptr, ask::wrongToken},
    {"the token after a lower-case scheme", "GET", "/services/list", 200, shape::services,
     "Host: {host}\r\nAuthorization: bearer {token}\r\n"},
    {"the token twice", "GET", "/services/list", 401, nullptr,
     "Host: {host}\r\nAuthorization: Bearer {token}\r\nAuthorization: Bearer {token}\r\n"},
    {"a Host of another name", "GET", "/services/list", 421, nullptr,
     "Host: rebound.example:{port}\r\nAuthorization: Bearer {token}\r\n"},
    {"a Host of another name, no token", "GET", "/health", 421, nullptr,
     "Host: rebound.example\r\n"},
    {"no Host", "GET", "/services/list", 400, nullptr, "Authorization: Bearer {token}\r\n"},
    {"two Hosts", "GET", "/services/list", 400, nullptr,
     "Host: {host}\r\nHost: {host}\r\nAuthorization: Bearer {token}\r\n"},
    {"Host localhost", "GET", "/services/list", 200, shape::services,
     "Host: localhost:{port}\r\nAuthorization: Bearer {token}\r\n"},
    {"Host [::1]", "GET", "/services/list", 200, shape::services,
     "Host: [::1]:{port}\r\nAuthorization: Bearer {token}\r\n"},
    {"a page's Origin", "GET", "/docker/containers", 403, nullptr,
     "Host: {host}\r\nAuthorization: Bearer {token}\r\nOrigin: http://127.0.0.1:9\r\n"},
    {"a page's Origin on the health check", "GET", "/health", 403, nullptr,
     "Host: {host}\r\nOrigin: null\r\n"},
    {"a cross-site fetch", "POST", "/docker/{container}/stop", 403, nullptr,
     "Host: {host}\r\nAuthorization: Bearer {token}\r\nSec-Fetch-Site: cross-site\r\n"},
    {"a fetch the user typed", "GET", "/services/list", 200, shape::services,
     "Host: {host}\r\nAuthorization: Bearer {token}\r\nSec-Fetch-Site: none\r\n"},
    {"a command typed as text", "POST", "/docker/{container}/stop", 415, nullptr,
     "Host: {host}\r\nAuthorization: Bearer {token}\r\nContent-Type: text/plain\r\n"},
    {"a form posted", "POST", "/docker/{container}/stop", 415, nullptr,
     "Host: {host}\r\nAuthorization: Bearer {token}\r\n"
     "Content-Type: application/x-www-form-urlencoded\r\n",
     "a=b"},
    {"a body of no type", "POST", "/docker/{container}/stop", 415, nullptr, ask::dashboard, "{}"},
    {"a JSON body", "POST", "/docker/{container}/start", 200, shape::containerCommand,
     "Host: {host}\r\nAuthorization: Bearer {token}\r\nContent-Type: application/json\r\n", "{}"},
    {"a read with a text type", "GET", "/services/list", 415, nullptr,
     "Host: {host}\r\nAuthorization: Bearer {token}\r\nContent-Type: text/plain\r\n"},
    {"a form without a token", "POST", "/docker/{container}/stop", 415, nullptr,
     "Host: {host}\r\nContent-Type: text/plain\r\n"},
};

} // namespace kavrel::contract

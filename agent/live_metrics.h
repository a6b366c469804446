#pragma once

#include "brain_api/metrics_records.h"
#include "collectors/collector.h"

#include <QDateTime>

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace kavrel::brain {

class CollectorRunner;

// Takes readings of the machine with every collector; one that has not ended by the context's
// deadline is left out of that reading (CollectorRunner). Not thread-safe: one owner samples.
class Sampler {
public:
    explicit Sampler(CollectorContext context = {});
    ~Sampler();
    Reading sample();

private:
    // Reads with every collector, each given at most the deadline.
    Reading readAll();

    CollectorContext m_context;
    std::unique_ptr<CollectorRunner> m_collectors;
};

// The newest reading, handed from the sampling thread to the server's workers.
class LatestReading {
public:
    void set(Reading reading);
    std::shared_ptr<const Reading> get() const;

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<const Reading> m_reading = std::make_shared<Reading>();
};

// Readings every `period` on a thread of their own, handed to `live`: a reader the kernel
// keeps waiting then holds up neither the event loop (which ends the service on SIGTERM)
// nor the end itself. The first reading is taken at once, the second after at most a
// second so that early answers show settled rates.
class SamplingThread {
public:
    SamplingThread(std::function<std::unique_ptr<Sampler>()> makeSampler,
                   std::chrono::milliseconds period, LatestReading& live);
    // Waits for the reading in progress at most `stopBound`; one that is stuck is left
    // behind, never to touch `live` again.
    ~SamplingThread();
    SamplingThread(const SamplingThread&) = delete;
    SamplingThread& operator=(const SamplingThread&) = delete;

    // Whether a first reading came within `bound`.
    bool waitForFirst(std::chrono::milliseconds bound) const;

    static constexpr std::chrono::milliseconds stopBound{1000};

private:
    struct State;
    std::shared_ptr<State> m_state;
    std::thread m_thread;
};

// The current-metrics answer: bytes as integers, percentages and temperatures with two
// decimals; a value the machine does not have (no sensor, no GPU) is left out.
nlohmann::json currentMetricsJson(const Reading& reading);

using brain_api::localTimestamp;
using brain_api::round2;

} // namespace kavrel::brain

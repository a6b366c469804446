#pragma once

#include "history_store.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <memory>
#include <mutex>

namespace kavrel::brain {

// A stretch of consecutive samples at or over the CPU threshold.
struct HighLoadEvent {
    qint64 start = 0;        // the first sample's time
    qint64 durationSecs = 0; // from the first sample to one interval past the last
    double peakCpu = 0;
    std::optional<double> peakTemp;
    QString topProcess; // the top process of the sample with the peak CPU
};

// Events in `samples` (oldest first), newest first. Samples more than two intervals
// apart are not consecutive: the service was not running in between.
QList<HighLoadEvent> highLoadEvents(const QList<Sample>& samples, double threshold,
                                    std::chrono::seconds interval);

struct WeeklySummary {
    double avgCpu = 0;
    double peakCpu = 0;
    std::optional<double> avgTemp;
    std::optional<double> peakTemp;
    qint64 highLoadCount = 0; // samples at or over the threshold
    qint64 samples = 0;
};
WeeklySummary weeklySummary(const QList<Sample>& samples, double threshold);

nlohmann::json eventJson(const HighLoadEvent& event);
nlohmann::json summaryJson(const WeeklySummary& summary);

// The last seven days' events and summary, computed once per stored sample: the dashboard
// asks for both on every repaint of its CPU card, several times a poll.
class Insights {
public:
    Insights(const HistoryStore& store, double threshold, std::chrono::seconds interval);

    struct Week {
        QList<HighLoadEvent> events;
        WeeklySummary summary;
    };
    // Null when the history cannot be read.
    std::shared_ptr<const Week> week(qint64 now) const;

private:
    const HistoryStore& m_store;
    const double m_threshold;
    const std::chrono::seconds m_interval;
    mutable std::mutex m_mutex;
    mutable std::shared_ptr<const Week> m_week;
    mutable quint64 m_version = 0;
    mutable qint64 m_computedAt = 0;
};

} // namespace kavrel::brain

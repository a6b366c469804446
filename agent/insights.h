#pragma once

#include "brain_api/metrics_records.h"
#include "history_store.h"

#include <chrono>
#include <memory>
#include <mutex>

namespace kavrel::brain {

using brain_api::HighLoadEvent;
using brain_api::WeeklySummary;

// Events in `samples` (oldest first), newest first. Samples more than two intervals
// apart are not consecutive: the service was not running in between.
QList<HighLoadEvent> highLoadEvents(const QList<Sample>& samples, double threshold,
                                    std::chrono::seconds interval);

WeeklySummary weeklySummary(const QList<Sample>& samples, double threshold);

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

#include "insights.h"

#include "live_metrics.h"

namespace kavrel::brain {

QList<HighLoadEvent> highLoadEvents(const QList<Sample>& samples, double threshold,
                                    std::chrono::seconds interval) {
    QList<HighLoadEvent> events;
    const qint64 step = interval.count();
    std::optional<HighLoadEvent> open;
    qint64 last = 0;
    const auto close = [&] {
        if (open) {
            // The last sample counts for a whole interval: with a step of 60, samples at 0, 60 and
            // 120 give 180 seconds, and a lone one gives 60.
            open->durationSecs = last - open->start + step;
            events.prepend(*open);
            open.reset();
        }
    };
    for (const Sample& s : samples) {
        // With a step of 60, a distance of 120 continues the event and 121 ends it, so one missed
        // sample does not split it.
        if (open && s.time - last > 2 * step)
            close();
        if (s.cpu < threshold) {
            close();
            continue;
        }
        if (!open)
            open = HighLoadEvent{s.time, 0, s.cpu, s.cpuTemp, s.topProcess};
        // Strictly greater, so the first of equal peaks keeps its process. The peak temperature is
        // tracked apart and may come from another sample.
        if (s.cpu > open->peakCpu) {
            open->peakCpu = s.cpu;
            open->topProcess = s.topProcess;
        }
        if (s.cpuTemp && (!open->peakTemp || *s.cpuTemp > *open->peakTemp))
            open->peakTemp = s.cpuTemp;
        last = s.time;
    }
    // An event still running at the last sample has met nothing that closes it and would be lost
    // without this.
    close();
    return events;
}

WeeklySummary weeklySummary(const QList<Sample>& samples, double threshold) {
    WeeklySummary w;
    double cpuSum = 0, tempSum = 0;
    qint64 temps = 0;
    for (const Sample& s : samples) {
        cpuSum += s.cpu;
        w.peakCpu = std::max(w.peakCpu, s.cpu);
        w.highLoadCount += s.cpu >= threshold;
        if (s.cpuTemp) {
            // Counted apart from the samples, so that those without a temperature do not lower the
            // average: 50, none and 70 give 60.
            tempSum += *s.cpuTemp;
            ++temps;
            w.peakTemp = std::max(w.peakTemp.value_or(*s.cpuTemp), *s.cpuTemp);
        }
    }
    w.samples = samples.size();
    if (w.samples)
        w.avgCpu = cpuSum / double(w.samples);
    if (temps)
        w.avgTemp = tempSum / double(temps);
    return w;
}

Insights::Insights(const HistoryStore& store, double threshold, std::chrono::seconds interval)
    : m_store(store), m_threshold(threshold), m_interval(interval) {}

std::shared_ptr<const Insights::Week> Insights::week(qint64 now) const {
    std::lock_guard lock(m_mutex);
    // New when a sample was written, and at least once an interval so that old samples leave the
    // week.
    if (!m_week || m_version != m_store.version() || now - m_computedAt >= m_interval.count()) {
        const auto samples = m_store.range(now - 7 * 24 * 3600, now);
        // The cached fields stay as they were, so the next call tries the store again.
        if (!samples)
            return nullptr;
        m_version = m_store.version();
        m_computedAt = now;
        m_week =
            std::make_shared<const Week>(Week{highLoadEvents(*samples, m_threshold, m_interval),
                                              weeklySummary(*samples, m_threshold)});
    }
    return m_week;
}

} // namespace kavrel::brain

#pragma once

#include "insights.h"
#include "live_metrics.h"

#include <QByteArray>

namespace kavrel::brain {

// Prometheus' text exposition format (version 0.0.4), written family by family.
class Exposition {
public:
    // One metric family: its help and type lines; its samples follow.
    Exposition& family(const char* name, const char* type, const char* help);
    Exposition& sample(double value, const QByteArray& labels = {});
    // A family with one sample per item, left out when there are none.
    template <typename Items, typename Value, typename Labels>
    Exposition& each(const char* name, const char* type, const char* help, const Items& items,
                     Value value, Labels labels) {
        if (items.isEmpty())
            return *this;
        family(name, type, help);
        for (const auto& item : items)
            sample(double(value(item)), labels(item));
        return *this;
    }
    QByteArray text() const { return m_text; }

private:
    QByteArray m_name;
    QByteArray m_text;
};

// name="value", the value escaped as the format asks.
QByteArray label(const char* name, const QString& value);

// The live figures and the high-load state: kavrel_ names, base units (bytes, seconds,
// celsius, ratios of 1), counters ending in _total. `week` is null when the history cannot
// be read: what comes from it is then left out.
QByteArray prometheusText(const Reading& reading, const Insights::Week* week, double cpuThreshold);

// The alerts' state: how many alerts of each rule the config turns on fire now, and the
// notifications waiting in the outbox.
QByteArray alertsExposition(const QMap<QString, int>& firingByRule, qint64 outboxLength);

} // namespace kavrel::brain

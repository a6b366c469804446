#include "exposition.h"

#include "collectors/collector.h"

#include <QMap>
#include <QString>

#include <charconv>
#include <cmath>

namespace kavrel::brain {

namespace {

// Whole numbers (byte counts) in full, others in the shortest text that reads back as
// the same double.
QByteArray shortest(double value) {
    // Below 2^53 a double holds whole numbers exactly and the cast cannot overflow. Without this
    // branch 10000000000 would come out as "1e+10". NaN and infinity fail the test and go to
    // to_chars().
    if (value == std::trunc(value) && std::abs(value) < 9007199254740992.0)
        return QByteArray::number(qint64(value));
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    // to_chars() writes no terminating zero, so the length has to be passed.
    return QByteArray(text, end - text);
}

} // namespace

Exposition& Exposition::family(const char* name, const char* type, const char* help) {
    m_name = name;
    m_text += QByteArray("# HELP ") + name + ' ' + help + "\n# TYPE " + name + ' ' + type + '\n';
    return *this;
}

Exposition& Exposition::sample(double value, const QByteArray& labels) {
    m_text += m_name + (labels.isEmpty() ? QByteArray() : '{' + labels + '}') + ' ' +
              shortest(value) + '\n';
    return *this;
}

QByteArray label(const char* name, const QString& value) {
    // Backslash, double quote and line feed escaped.
    QByteArray text = value.toUtf8();
    text.replace('\\', "\\\\").replace('"', "\\\"").replace('\n', "\\n");
    return name + QByteArray("=\"") + text + '"';
}

QByteArray prometheusText(const Reading& r, const Insights::Week* week, double cpuThreshold) {
    Exposition out;
    out.family("kavrel_brain_build_info", "gauge", "Always 1; the version of kavrel-brain serving.")
        .sample(1, label("version", QStringLiteral(KAVREL_BRAIN_VERSION)));
    for (const CollectorKind& kind : collectorKinds())
        if (kind.expose)
            kind.expose(r, out);
    out.family("kavrel_cpu_high_load", "gauge",
               "1 while CPU usage is at or over the high-load threshold.")
        .sample(r.cpuUsage >= cpuThreshold ? 1 : 0);
    out.family("kavrel_cpu_high_load_threshold_ratio", "gauge",
               "The configured high-load threshold.")
        .sample(cpuThreshold / 100);
    if (week)
        out.family("kavrel_cpu_high_load_events", "gauge",
                   "High-load events in the last seven days.")
            .sample(double(week->events.size()));
    return out.text();
}

QByteArray alertsExposition(const QMap<QString, int>& firingByRule, qint64 outboxLength) {
    Exposition out;
    if (!firingByRule.isEmpty()) {
        out.family("kavrel_brain_alerts_firing", "gauge", "Alerts of a rule firing now.");
        for (auto it = firingByRule.begin(); it != firingByRule.end(); ++it)
            out.sample(it.value(), label("rule", it.key()));
    }
    out.family("kavrel_brain_alert_outbox_length", "gauge",
               "Notifications waiting in the outbox, all channels.")
        .sample(double(outboxLength));
    return out.text();
}

} // namespace kavrel::brain

#include "exposition.h"

#include <QMap>
#include <QString>

#include <charconv>
#include <cmath>

namespace kavrel::brain {

namespace {

// A label value with backslash, double quote and line feed escaped as the format asks.
QByteArray labelValue(const QString& text) {
    QByteArray value = text.toUtf8();
    value.replace('\\', "\\\\").replace('"', "\\\"").replace('\n', "\\n");
    return value;
}

// Whole numbers (byte counts) in full, others in the shortest text that reads back as
// the same double.
QByteArray shortest(double value) {
    if (value == std::trunc(value) && std::abs(value) < 9007199254740992.0)
        return QByteArray::number(qint64(value));
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return QByteArray(text, end - text);
}

class Exposition {
public:
    // One metric family: its help and type lines, then its samples.
    Exposition& family(const char* name, const char* type, const char* help) {
        m_name = name;
        m_text +=
            QByteArray("# HELP ") + name + ' ' + help + "\n# TYPE " + name + ' ' + type + '\n';
        return *this;
    }
    Exposition& sample(double value, const QByteArray& labels = {}) {
        m_text += m_name + (labels.isEmpty() ? QByteArray() : '{' + labels + '}') + ' ' +
                  shortest(value) + '\n';
        return *this;
    }
    QByteArray text() const { return m_text; }

private:
    QByteArray m_name;
    QByteArray m_text;
};

} // namespace

QByteArray prometheusText(const Reading& r, const Insights::Week* week, double cpuThreshold) {
    Exposition out;
    out.family("kavrel_brain_build_info", "gauge", "Always 1; the version of kavrel-brain serving.")
        .sample(1, "version=\"" + labelValue(QStringLiteral(KAVREL_BRAIN_VERSION)) + '"');
    out.family("kavrel_cpu_usage_ratio", "gauge",
               "Share of time all CPUs were busy over the last reading.")
        .sample(r.cpuUsage / 100);
    out.family("kavrel_cpu_cores", "gauge", "CPU cores the kernel reports.").sample(r.cores);
    if (r.cpuTemp)
        out.family("kavrel_cpu_temperature_celsius", "gauge", "CPU package temperature.")
            .sample(*r.cpuTemp);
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
    if (r.memory) {
        out.family("kavrel_memory_total_bytes", "gauge", "Installed memory.")
            .sample(double(r.memory->total));
        out.family("kavrel_memory_used_bytes", "gauge", "Memory in use (total minus available).")
            .sample(double(r.memory->used()));
    }
    if (!r.disks.isEmpty()) {
        const auto labels = [](const Disk& d) {
            return "device=\"" + labelValue(d.name) + "\",mountpoint=\"" +
                   labelValue(d.mountPoint) + '"';
        };
        out.family("kavrel_filesystem_size_bytes", "gauge", "Size of a mounted filesystem.");
        for (const Disk& d : r.disks)
            out.sample(double(d.space.total), labels(d));
        out.family("kavrel_filesystem_used_bytes", "gauge",
                   "Space in use on a mounted filesystem.");
        for (const Disk& d : r.disks)
            out.sample(double(d.space.used), labels(d));
    }
    if (r.gpu) {
        const QByteArray gpu = "name=\"" + labelValue(r.gpu->name) + '"';
        if (r.gpu->usage)
            out.family("kavrel_gpu_busy_ratio", "gauge", "Share of time the GPU was busy.")
                .sample(*r.gpu->usage / 100, gpu);
        if (r.gpu->temp)
            out.family("kavrel_gpu_temperature_celsius", "gauge", "GPU temperature.")
                .sample(*r.gpu->temp, gpu);
    }
    return out.text();
}

QByteArray alertsExposition(const QMap<QString, int>& firingByRule, qint64 outboxLength) {
    Exposition out;
    if (!firingByRule.isEmpty()) {
        out.family("kavrel_brain_alerts_firing", "gauge", "Alerts of a rule firing now.");
        for (auto it = firingByRule.begin(); it != firingByRule.end(); ++it)
            out.sample(it.value(), "rule=\"" + labelValue(it.key()) + '"');
    }
    out.family("kavrel_brain_alert_outbox_length", "gauge",
               "Notifications waiting in the outbox, all channels.")
        .sample(double(outboxLength));
    return out.text();
}

} // namespace kavrel::brain

#pragma once

#include "insights.h"
#include "live_metrics.h"

#include <QByteArray>

namespace kavrel::brain {

// The live figures and the high-load state in Prometheus' text exposition format
// (version 0.0.4): kavrel_ names, base units (bytes, celsius, ratios of 1).
// `week` is null when the history cannot be read: what comes from it is then left out.
QByteArray prometheusText(const Reading& reading, const Insights::Week* week, double cpuThreshold);

// The alerts' state: how many alerts of each rule the config turns on fire now, and the
// notifications waiting in the outbox.
QByteArray alertsExposition(const QMap<QString, int>& firingByRule, qint64 outboxLength);

} // namespace kavrel::brain

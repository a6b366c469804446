#pragma once

#include "brain_api/endpoints.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace kavrel {

// The feature that GET /alerts and POST /alerts/test stand for.
inline constexpr QLatin1StringView alertsFeature = brain_api::feature::alerts;

// One event of GET /alerts: an alert that fired or resolved.
struct AlertEvent {
    qint64 id = 0;
    bool firing = false; // else resolved
    QString rule;
    QString time; // as sent: the Brain's local wall-clock time without a zone
    QString message;
    bool operator==(const AlertEvent&) const = default;
};

// One alert firing now.
struct ActiveAlert {
    QString rule;
    QString since; // as `time` above
    QString message;
    bool operator==(const ActiveAlert&) const = default;
};

struct AlertsAnswer {
    QList<ActiveAlert> active; // oldest first, as sent
    QList<AlertEvent> events;  // newest first, at most maxEvents
    bool operator==(const AlertsAnswer&) const = default;
    // The events above `id`, newest first.
    QList<AlertEvent> after(qint64 id) const;
    qint64 newestId() const; // 0 without events
};

// The answer when it is an object with the arrays `active` and `events`; elements without
// the members an alert needs as their kinds (texts; an integer id; state "firing" or
// "resolved") are left out rather than shown half-read. `value` is not read: the message
// says it. Texts are cut to maxTextLength characters, the events to the newest maxEvents,
// so that an answer of any size makes a card of bounded size.
std::optional<AlertsAnswer> readAlerts(const QByteArray& body);

inline constexpr qsizetype maxTextLength = 300;
inline constexpr qsizetype maxEvents = 100;

} // namespace kavrel

#pragma once

#include <QList>
#include <QString>

#include <chrono>
#include <map>
#include <optional>
#include <utility>
#include <variant>

namespace kavrel::brain {

// What an alert reads: a percentage or temperature, or a state in words.
using AlertValue = std::variant<double, QString>;

// One thing watched, at one moment.
struct Observation {
    QString rule;    // "disk", as events name it
    QString subject; // what of the rule: the mount point, the service; empty for the machine
    bool bad = false;
    AlertValue value;
    QString message; // for this reading: the firing words when bad, the resolved ones when not
    std::chrono::seconds duration{0}; // how long a change must hold
};

// A firing or a resolution, before it is stored (and given its id).
struct AlertChange {
    QString rule;
    QString subject;
    bool firing = false;
    qint64 time = 0; // seconds since the epoch
    AlertValue value;
    QString message;
};

// An alert firing now.
struct ActiveAlert {
    QString rule;
    QString subject;
    qint64 since = 0;
    AlertValue value;
    QString message;
};

// Turns observations into firings and resolutions without noise: an alert changes only when
// the reading has disagreed with it over the whole of its duration, so a reading that swings
// about its threshold leaves it as it is, and a burst shorter than the duration is not heard.
class AlertEvaluator {
public:
    // The alerts that were firing when the service last stopped: still firing.
    void restore(const QList<ActiveAlert>& active);

    // The readings at `now` of the rules in `rules`; a firing alert of one of them that is
    // observed no more (a mount gone, a container removed) counts as resolved. A rule whose
    // readings could not be had this time is left out of `rules`, and its alerts stay as they are.
    QList<AlertChange> observe(const QList<Observation>& observations, const QStringList& rules,
                               qint64 now);

private:
    struct Tracked {
        bool firing = false;
        std::optional<qint64> disagreeingSince;
        std::chrono::seconds duration{0};
        QString firingMessage; // for the resolution of something gone
    };
    void judge(const Observation& observation, qint64 now, QList<AlertChange>& changes);

    std::map<std::pair<QString, QString>, Tracked> m_tracked;
};

} // namespace kavrel::brain

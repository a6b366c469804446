#include "alerts/alert_evaluator.h"

#include <set>

namespace kavrel::brain {

void AlertEvaluator::restore(const QList<ActiveAlert>& active) {
    for (const ActiveAlert& alert : active)
        m_tracked[{alert.rule, alert.subject}] = {true, std::nullopt, {}, alert.message};
}

void AlertEvaluator::judge(const Observation& o, qint64 now, QList<AlertChange>& changes) {
    Tracked& tracked = m_tracked[{o.rule, o.subject}];
    tracked.duration = o.duration;
    if (o.bad != tracked.firing) {
        if (!tracked.disagreeingSince)
            tracked.disagreeingSince = now;
        if (now - *tracked.disagreeingSince < o.duration.count())
            return;
        tracked.firing = o.bad;
        changes.append({o.rule, o.subject, o.bad, now, o.value, o.message});
    }
    tracked.disagreeingSince.reset();
    if (tracked.firing)
        tracked.firingMessage = o.message;
}

QList<AlertChange> AlertEvaluator::observe(const QList<Observation>& observations,
                                           const QStringList& rules, qint64 now) {
    QList<AlertChange> changes;
    std::set<std::pair<QString, QString>> seen;
    for (const Observation& o : observations) {
        seen.insert({o.rule, o.subject});
        judge(o, now, changes);
    }
    for (auto it = m_tracked.begin(); it != m_tracked.end();) {
        const auto& [key, tracked] = *it;
        if (seen.count(key) || !rules.contains(key.first)) {
            ++it;
            continue;
        }
        if (tracked.firing)
            judge({key.first, key.second, false, QStringLiteral("gone"),
                   tracked.firingMessage + QStringLiteral(": gone"), tracked.duration},
                  now, changes);
        // Nothing more to say of what is gone once it is not firing.
        it = m_tracked.at(key).firing ? std::next(it) : m_tracked.erase(it);
    }
    return changes;
}

} // namespace kavrel::brain

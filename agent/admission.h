#pragma once

#include "head_intake.h"
#include "log.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QStringList>

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace kavrel::brain {

// Who may hold a place at the service, and for how long: the places of heads waiting for a
// worker, which connection goes when the intake is over its caps, and the log of refusals.

// Refusals of all sources together: one logged at once after a quiet interval, the later
// ones counted and written as one line when the interval since the last line has passed,
// with how many addresses sent them and the busiest. A flood from any number of addresses is
// then a line an interval, far below journald's rate limit.
class RefusalLog {
public:
    explicit RefusalLog(Clock::duration interval) : m_interval(interval) {}

    // True when the refusal was only counted, and a flush() is now due.
    bool note(const QHostAddress& source, const QString& reason, Clock::time_point now) {
        const std::lock_guard lock(m_mutex);
        if (m_unlogged == 0 && (!m_logged || now - *m_logged >= m_interval)) {
            m_logged = now;
            qCWarning(lcBrain, "refused %s: %s", qUtf8Printable(source.toString()),
                      qUtf8Printable(reason));
            return false;
        }
        if (const auto found = m_sources.find(source); found != m_sources.end())
            ++*found;
        else if (m_sources.size() < trackedSources)
            m_sources.insert(source, 1);
        else
            m_untracked = true;
        m_last = source.toString() + QStringLiteral(": ") + reason;
        return ++m_unlogged == 1;
    }

    // Logs the count when it is due; when the next one is due.
    std::optional<Clock::time_point> flush(Clock::time_point now) {
        const std::lock_guard lock(m_mutex);
        if (m_unlogged == 0)
            return std::nullopt;
        if (now - *m_logged < m_interval)
            return *m_logged + m_interval;
        QList<std::pair<int, QHostAddress>> busiest;
        for (auto it = m_sources.cbegin(); it != m_sources.cend(); ++it)
            busiest.append({it.value(), it.key()});
        const qsizetype shown = std::min<qsizetype>(3, busiest.size());
        std::partial_sort(busiest.begin(), busiest.begin() + shown, busiest.end(),
                          [](const auto& a, const auto& b) { return a.first > b.first; });
        QStringList most;
        for (const auto& [count, source] : busiest.first(shown))
            most.append(QStringLiteral("%1 (%2)").arg(source.toString()).arg(count));
        qCWarning(lcBrain,
                  "refused %lld more times since the last line; sources: %s%lld, the most %s; "
                  "the last: %s",
                  qlonglong(m_unlogged), m_untracked ? "over " : "", qlonglong(m_sources.size()),
                  qUtf8Printable(most.join(QStringLiteral(", "))), qUtf8Printable(m_last));
        m_logged = now;
        m_unlogged = 0;
        m_sources.clear();
        m_untracked = false;
        return std::nullopt;
    }

private:
    static constexpr qsizetype trackedSources = 4096; // counted by address; past that in all
    const Clock::duration m_interval;
    std::mutex m_mutex;
    std::optional<Clock::time_point> m_logged; // the last line
    qint64 m_unlogged = 0;
    QHash<QHostAddress, int> m_sources; // the unlogged ones, by address
    bool m_untracked = false;
    QString m_last; // the last one counted
};

// Connections held at one stage, at most `most` in all and `mostPerSource` from one address.
class Places {
public:
    Places(int most, int mostPerSource) : m_most(most), m_mostPerSource(mostPerSource) {}

    // False when `peer` may not have one more.
    bool take(const QHostAddress& peer) {
        int& fromPeer = m_perSource[peer];
        if (m_held >= m_most || fromPeer >= m_mostPerSource) {
            if (fromPeer == 0)
                m_perSource.remove(peer);
            return false;
        }
        ++m_held;
        ++fromPeer;
        return true;
    }
    void release(const QHostAddress& peer) {
        --m_held;
        if (--m_perSource[peer] <= 0)
            m_perSource.remove(peer);
    }

private:
    const int m_most;
    const int m_mostPerSource;
    int m_held = 0;
    QHash<QHostAddress, int> m_perSource;
};

// The address at the other end of `sock`; null when it has none.
QHostAddress peerOf(int sock);

// One connection the intake let go for a newer one, and why.
using Evicted = std::function<void(const Arriving& connection, const QString& why)>;

// Past the intake's caps, a connection goes until none is over: the oldest of the address
// holding the most, once it has had `settleTime` from its accept for its head to come (a
// client sends it right after the handshake). When the intake is crowded and none
// of that address has settled, the oldest settled one of any address goes, and only when
// none at all has settled the oldest of that address: a connection in its first moments
// (the dashboard's, its head on the way) goes last, even while neighbours reopen theirs as
// fast as they are closed. When one must wait to settle, the time it may go.
std::optional<Clock::time_point> evictOverCaps(std::vector<Arriving>& reading,
                                               Clock::time_point now, const ServerLimits& limits,
                                               const Evicted& evicted);

} // namespace kavrel::brain

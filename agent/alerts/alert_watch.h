#pragma once

#include "alerts/alert_config.h"
#include "alerts/alert_evaluator.h"
#include "alerts/alert_store.h"
#include "alerts/outbox.h"
#include "history_store.h"
#include "live_metrics.h"

#include <QDBusConnection>
#include <QThread>

#include <deque>
#include <memory>

namespace kavrel::brain {

class SystemdUnits;

struct AlertTiming {
    std::function<QDateTime()> now = &QDateTime::currentDateTime;
    std::chrono::milliseconds period{5000}; // between two looks at the machine
};

// What the alerts look at besides the readings.
struct AlertSources {
    const LatestReading& live;
    const HistoryStore& history; // the last sample before a reboot
    SystemRoots roots;           // the boot id
    QDBusConnection bus;         // systemd, for alert_services
    QString dockerSocket;
};

// Looks at the machine every `period` on a thread of its own, turns what it sees into
// events and hands them to the outbox, holding them back in the quiet hours.
class AlertWatch {
public:
    AlertWatch(const AlertConfig& config, AlertStore& store, Outbox& outbox, AlertSources sources,
               AlertTiming timing);
    ~AlertWatch();
    AlertWatch(const AlertWatch&) = delete;
    AlertWatch& operator=(const AlertWatch&) = delete;

    void start();

private:
    void look();
    void checkBoot(qint64 now);
    QList<Observation> readingObservations(QStringList& seen) const;
    QList<Observation> serviceObservations(QStringList& seen);
    void report(const QString& source, const QString& problem);
    QList<Observation> containerObservations(QStringList& seen, qint64 now);
    bool quiet(const QDateTime& at) const;
    void releaseHeld(qint64 nowMs);

    const AlertConfig& m_config;
    AlertStore& m_store;
    Outbox& m_outbox;
    AlertSources m_sources;
    const AlertTiming m_timing;
    const QStringList m_channels;
    AlertEvaluator m_evaluator;
    bool m_restored = false;
    bool m_bootChecked = false;
    bool m_storeFailing = false;
    QSet<QString> m_failing; // sources that do not answer
    // Each watched container's restart count as seen, the last ten minutes of it.
    QHash<QString, std::deque<std::pair<qint64, qint64>>> m_restarts;
    QThread m_thread;
    std::unique_ptr<QObject> m_context; // lives in m_thread, runs the timer
    std::unique_ptr<SystemdUnits> m_units;
};

} // namespace kavrel::brain

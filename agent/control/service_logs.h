#pragma once

#include "control/outcome.h"

#include <QStringList>
#include <QUrlQuery>

#include <chrono>
#include <mutex>

namespace kavrel::brain {

struct ServiceLogLimits {
    // Reading stops here and the answer holds what was read, with its cursor.
    std::chrono::milliseconds readTime{2000};
    // A read waits this long at most for the one before it to end; then 503.
    std::chrono::milliseconds waitTime{5000};
};

// The journal of the services opened in the config, read with sd-journal: the last lines of
// one (`lines=N`), or what came after a cursor an earlier answer gave (`after=...`).
// Each answer is at most 1,000 entries and 1 MiB; its cursor is the last entry it holds.
// One read at a time, each with every file of the journal open, or none: 503 rather than an
// answer with the lines of a file it could not open missing.
class ServiceLogs {
public:
    // `journalDirectory` holds the journal files to read; empty means the machine's system
    // journal.
    ServiceLogs(QStringList services, QString journalDirectory, ServiceLogLimits limits);

    Outcome read(const QString& name, const QUrlQuery& query) const;

private:
    const QStringList m_services;
    const QString m_journalDirectory;
    const ServiceLogLimits m_limits;
    mutable std::timed_mutex m_reading;
};

} // namespace kavrel::brain

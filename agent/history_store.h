#pragma once

#include <QDateTime>
#include <QList>
#include <QSqlDatabase>
#include <QString>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace kavrel::brain {

// One stored sample of the machine.
struct Sample {
    qint64 time = 0; // seconds since the epoch (UTC)
    double cpu = 0;  // percent
    std::optional<double> cpuTemp;
    double ram = 0; // percent
    std::optional<double> gpuTemp;
    std::optional<double> gpuUsage;
    QString topProcess;
};

// The samples in SQLite (WAL): one transaction per sample, so a killed service loses
// at most the sample it was writing. Keeps `keep` days and at most `maxRows` rows.
// Safe to use from several threads: each thread gets its own connection, so the store
// must outlive every thread that used it (the server's workers stop first).
class HistoryStore {
public:
    static constexpr int weekOfMinutes = 7 * 24 * 60;

    struct Options {
        QString path;
        int maxRows = weekOfMinutes;
        std::chrono::seconds keep{7 * 24 * 3600};
    };

    explicit HistoryStore(Options options);
    ~HistoryStore();
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    // Creates the file and its table if needed; the error's text when the database
    // cannot be used.
    std::optional<QString> open();

    bool append(const Sample& sample);
    // Samples with from <= time <= to, oldest first.
    QList<Sample> range(qint64 from, qint64 to) const;
    qint64 count() const;
    // Grows with every sample written, so that what is computed from the samples can be kept until
    // it changes.
    quint64 version() const { return m_version.load(); }

private:
    QSqlDatabase connection() const;

    Options m_options;
    QString m_id;
    mutable std::mutex m_mutex;
    mutable std::map<std::thread::id, QString> m_connections;
    std::atomic<quint64> m_version{0};
};

} // namespace kavrel::brain

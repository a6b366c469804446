#pragma once

#include <QDateTime>
#include <QList>
#include <QSqlDatabase>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace kavrel::brain {

// One stored sample of the machine. Built field by field, by name: a field added in the
// middle must not shift the values of those after it.
struct Sample {
    qint64 time = 0; // seconds since the epoch (UTC)
    double cpu = 0;  // percent
    std::optional<double> cpuTemp;
    double ram = 0; // percent
    std::optional<double> gpuTemp;
    std::optional<double> gpuUsage;
    QString topProcess;
    // The collectors' columns (HistoryColumn names each).
    std::optional<double> netReceivedPerSecond;
    std::optional<double> netSentPerSecond;
};

// The samples in SQLite (WAL): one transaction per sample, so a killed service loses
// at most the sample it was writing. Keeps at most `maxRows` rows, the newest by time.
// Safe to use from several threads: each thread gets its own connection, so the store
// must outlive every thread that used it (the server's workers stop first).
class HistoryStore {
public:
    static constexpr int weekOfMinutes = 7 * 24 * 60;

    struct Options {
        QString path;
        int maxRows = weekOfMinutes;
        std::chrono::seconds interval{60}; // between samples
        // Names the file a damaged database is moved to.
        std::function<QDateTime()> now = &QDateTime::currentDateTime;
    };

    explicit HistoryStore(Options options);
    ~HistoryStore();
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    // Creates the file and its table if needed, and adds the collectors' columns a table
    // made by an earlier version lacks (its rows keep their values, the new columns none); a file
    // that is damaged or no database at all is first moved aside (with its -wal and -shm) for the
    // owner and replaced by a new one. The error's text when the store cannot be used; may be
    // called again until it works.
    std::optional<QString> open();
    bool isOpen() const { return m_open.load(); }

    // False when the sample could not be written (full or read-only disk, no store).
    bool append(const Sample& sample);
    // Samples with from <= time <= to, oldest first; nullopt when the store could not
    // give all of them.
    std::optional<QList<Sample>> range(qint64 from, qint64 to) const;
    qint64 count() const;
    // Grows with every sample written, so that what is computed from the samples can be kept until
    // it changes.
    quint64 version() const { return m_version.load(); }

private:
    struct Connection {
        QString name;
        quint64 generation = 0;
    };
    QSqlDatabase connection() const;
    void moveAside(const QString& why);

    Options m_options;
    QString m_id;
    QString m_insert; // statements naming every column, the collectors' too
    QByteArray m_select;
    mutable std::mutex m_mutex;
    mutable std::map<std::thread::id, Connection> m_connections;
    mutable qint64 m_made = 0;
    // Grows when the file is replaced: every thread then opens the new one.
    std::atomic<quint64> m_generation{0};
    std::atomic<bool> m_open{false};
    std::atomic<quint64> m_version{0};
};

} // namespace kavrel::brain

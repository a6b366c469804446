#pragma once

#include "alerts/alert_evaluator.h"

#include <QByteArray>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <mutex>
#include <optional>

struct sqlite3;

namespace kavrel::brain {

struct StoredEvent {
    qint64 id = 0;
    AlertChange change;
};

// One channel's next notification to deliver.
struct Delivery {
    qint64 message = 0;
    QString channel;
    qint64 created = 0; // ms since the epoch, as the outbox's clock tells
    int attempts = 0;
    qint64 nextTry = 0; // ms since the epoch
    nlohmann::json notification;
};

// The alerts' events, the outbox of notifications and the few facts kept between runs, in
// one SQLite file (WAL) beside the history. Every change is one transaction: an event and its
// notifications are written together, so nothing is in the one without the other. Safe to
// use from several threads.
class AlertStore {
public:
    static constexpr int keptEvents = 10'000;

    explicit AlertStore(QString path);
    ~AlertStore();
    AlertStore(const AlertStore&) = delete;
    AlertStore& operator=(const AlertStore&) = delete;

    // Opens or creates the file; why not, when it cannot be used. May be called again. A file
    // SQLite finds damaged is moved aside (with its -wal and -shm) and a new one made.
    std::optional<QString> open();
    bool isOpen() const;

    // Stores the changes as events. Unless `held`, each is also queued as a notification to
    // every channel; held ones wait for release(). Their ids, or nothing when not stored.
    std::optional<QList<qint64>> addEvents(const QList<AlertChange>& changes, bool held,
                                           const QStringList& channels, qint64 nowMs);
    QList<StoredEvent> heldEvents() const;
    // Marks the held events as told, queuing `notifications` in the same transaction.
    bool release(const QList<qint64>& events, const QList<nlohmann::json>& notifications,
                 const QStringList& channels, qint64 nowMs);
    // Queues one notification to every channel: its message id.
    std::optional<qint64> enqueue(const nlohmann::json& notification, const QStringList& channels,
                                  qint64 nowMs);

    // The newest `limit`, newest first; nothing when they cannot be read.
    std::optional<QList<StoredEvent>> events(int limit) const;
    // The alerts whose last event fired, oldest first (a reboot is never one).
    std::optional<QList<ActiveAlert>> active() const;

    std::optional<Delivery> head(const QString& channel) const;
    void delivered(qint64 message, const QString& channel);
    void retryLater(qint64 message, const QString& channel, int attempts, qint64 nextTry);
    qint64 outboxLength() const;

    std::optional<QString> fact(const QString& key) const;
    void setFact(const QString& key, const QString& value);

private:
    // Why the file cannot be used, and whether SQLite calls it damaged.
    std::pair<std::optional<QString>, bool> openFile();
    bool exec(const char* sql) const;
    std::optional<qint64> insertNotification(const nlohmann::json& notification,
                                             const QStringList& channels, qint64 nowMs);

    const QString m_path;
    mutable std::recursive_mutex m_mutex;
    sqlite3* m_db = nullptr;
};

// An event as the Brain API and the webhook show it.
nlohmann::json eventJson(const StoredEvent& event);
nlohmann::json valueJson(const AlertValue& value);

} // namespace kavrel::brain

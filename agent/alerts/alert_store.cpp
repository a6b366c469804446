#include "alerts/alert_store.h"

#include "live_metrics.h"
#include "log.h"

#include <QDateTime>
#include <QFile>

#include <sqlite3.h>

namespace kavrel::brain {

using json = nlohmann::json;
using namespace Qt::StringLiterals;

namespace {

// A prepared statement, finalized when it goes.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) {
        if (db && sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr) != SQLITE_OK)
            m_statement = nullptr;
    }
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(qint64 value) {
        sqlite3_bind_int64(m_statement, ++m_bound, value);
        return *this;
    }
    Statement& bind(const QString& text) {
        const QByteArray utf8 = text.toUtf8();
        sqlite3_bind_text(m_statement, ++m_bound, utf8.constData(), int(utf8.size()),
                          SQLITE_TRANSIENT);
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error; an unprepared statement is an error.
    int step() { return m_statement ? sqlite3_step(m_statement) : SQLITE_ERROR; }
    bool run() { return step() == SQLITE_DONE; }
    qint64 integer(int column) const { return sqlite3_column_int64(m_statement, column); }
    QString text(int column) const {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
        return text ? QString::fromUtf8(text) : QString();
    }

private:
    sqlite3_stmt* m_statement = nullptr;
    int m_bound = 0;
};

AlertValue valueFrom(const QString& stored) {
    const json value = json::parse(stored.toStdString(), nullptr, false);
    if (value.is_number())
        return value.get<double>();
    return QString::fromStdString(value.is_string() ? value.get<std::string>() : std::string());
}

AlertChange changeFrom(const Statement& row, int first) {
    return {row.text(first),
            row.text(first + 1),
            row.text(first + 2) == u"firing",
            row.integer(first + 3),
            valueFrom(row.text(first + 4)),
            row.text(first + 5)};
}

// Undone unless committed.
class Transaction {
public:
    explicit Transaction(sqlite3* db) : m_db(db) {
        m_open =
            m_db && sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~Transaction() {
        if (m_open)
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    bool isOpen() const { return m_open; }
    bool commit() {
        if (!m_open)
            return false;
        m_open = sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK;
        return !m_open;
    }

private:
    sqlite3* m_db;
    bool m_open = false;
};

} // namespace

json valueJson(const AlertValue& value) {
    if (const double* number = std::get_if<double>(&value))
        return round2(*number);
    return std::get<QString>(value).toStdString();
}

json eventJson(const StoredEvent& e) {
    return {{"id", e.id},
            {"rule", e.change.rule.toStdString()},
            {"state", e.change.firing ? "firing" : "resolved"},
            {"time", localTimestamp(e.change.time)},
            {"value", valueJson(e.change.value)},
            {"message", e.change.message.toStdString()}};
}

AlertStore::AlertStore(QString path) : m_path(std::move(path)) {}

AlertStore::~AlertStore() {
    sqlite3_close(m_db);
}

bool AlertStore::exec(const char* sql) const {
    return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool AlertStore::isOpen() const {
    std::lock_guard lock(m_mutex);
    return m_db != nullptr;
}

std::optional<QString> AlertStore::open() {
    std::lock_guard lock(m_mutex);
    for (bool movedAside = false; !m_db; movedAside = true) {
        const auto [why, damaged] = openFile();
        if (!why)
            break;
        // Only what SQLite calls damaged is moved aside: a file it merely may not read or
        // write (permissions, a full disk) stays for the next attempt.
        if (!damaged || movedAside)
            return why;
        const QString aside =
            m_path + QDateTime::currentDateTime().toString(u"'.damaged-'yyyyMMdd'T'HHmmss"_s);
        for (const char* suffix : {"", "-wal", "-shm"})
            if (QFile::exists(m_path + suffix))
                QFile::rename(m_path + suffix, aside + suffix);
        qCWarning(lcBrain,
                  "error: the alerts' store %s is damaged (%s): kept as %s, starting a "
                  "new one",
                  qUtf8Printable(m_path), qUtf8Printable(*why), qUtf8Printable(aside));
    }
    return std::nullopt;
}

std::pair<std::optional<QString>, bool> AlertStore::openFile() {
    sqlite3* db = nullptr;
    const QByteArray path = QFile::encodeName(m_path);
    const int opened =
        sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    const auto fail = [&]() -> std::pair<std::optional<QString>, bool> {
        const QString why = QString::fromUtf8(db ? sqlite3_errmsg(db) : "out of memory");
        const int code = db ? sqlite3_errcode(db) & 0xff : SQLITE_NOMEM;
        sqlite3_close(db);
        m_db = nullptr;
        return {why, code == SQLITE_CORRUPT || code == SQLITE_NOTADB};
    };
    if (opened != SQLITE_OK)
        return fail();
    sqlite3_busy_timeout(db, 2000);
    m_db = db;
    QString verdict;
    {
        Statement check(m_db, "PRAGMA quick_check");
        if (check.step() != SQLITE_ROW)
            return fail();
        verdict = check.text(0);
    }
    if (verdict != u"ok") {
        sqlite3_close(db);
        m_db = nullptr;
        return {verdict, true};
    }
    // Every commit reaches the disk: an event once told lost would be told again, or never.
    const bool made =
        exec("PRAGMA journal_mode=WAL") && exec("PRAGMA synchronous=FULL") &&
        exec("CREATE TABLE IF NOT EXISTS events (id INTEGER PRIMARY KEY AUTOINCREMENT, "
             "rule TEXT NOT NULL, subject TEXT NOT NULL, state TEXT NOT NULL, "
             "time INTEGER NOT NULL, value TEXT NOT NULL, message TEXT NOT NULL, "
             "told INTEGER NOT NULL)") &&
        exec("CREATE TABLE IF NOT EXISTS messages (id INTEGER PRIMARY KEY AUTOINCREMENT, "
             "created INTEGER NOT NULL, notification TEXT NOT NULL)") &&
        exec("CREATE TABLE IF NOT EXISTS deliveries (message INTEGER NOT NULL, "
             "channel TEXT NOT NULL, attempts INTEGER NOT NULL DEFAULT 0, "
             "next_try INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (channel, message))") &&
        exec("CREATE TABLE IF NOT EXISTS facts (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
    if (!made)
        return fail();
    return {std::nullopt, false};
}

std::optional<qint64> AlertStore::insertNotification(const json& notification,
                                                     const QStringList& channels, qint64 nowMs) {
    Statement message(m_db, "INSERT INTO messages (created, notification) VALUES (?, ?)");
    if (!message.bind(nowMs).bind(QString::fromStdString(notification.dump())).run())
        return std::nullopt;
    const qint64 id = sqlite3_last_insert_rowid(m_db);
    for (const QString& channel : channels) {
        Statement delivery(m_db, "INSERT INTO deliveries (message, channel) VALUES (?, ?)");
        if (!delivery.bind(id).bind(channel).run())
            return std::nullopt;
    }
    return id;
}

std::optional<QList<qint64>> AlertStore::addEvents(const QList<AlertChange>& changes, bool held,
                                                   const QStringList& channels, qint64 nowMs) {
    std::lock_guard lock(m_mutex);
    Transaction transaction(m_db);
    if (!transaction.isOpen())
        return std::nullopt;
    QList<qint64> ids;
    for (const AlertChange& c : changes) {
        Statement insert(m_db, "INSERT INTO events (rule, subject, state, time, value, message, "
                               "told) VALUES (?, ?, ?, ?, ?, ?, ?)");
        insert.bind(c.rule)
            .bind(c.subject)
            .bind(QString::fromLatin1(c.firing ? "firing" : "resolved"))
            .bind(c.time)
            .bind(QString::fromStdString(valueJson(c.value).dump()))
            .bind(c.message)
            .bind(held ? 0 : 1);
        if (!insert.run())
            return std::nullopt;
        ids.append(sqlite3_last_insert_rowid(m_db));
        json notification = eventJson({ids.last(), c});
        notification["kind"] = "event";
        if (!held && !channels.isEmpty() && !insertNotification(notification, channels, nowMs))
            return std::nullopt;
    }
    // Years of events are a few thousand; the file stays bounded all the same.
    Statement trim(m_db, "DELETE FROM events WHERE told = 1 AND id <= "
                         "(SELECT id FROM events ORDER BY id DESC LIMIT 1 OFFSET ?)");
    if (!trim.bind(qint64(keptEvents)).run() || !transaction.commit())
        return std::nullopt;
    return ids;
}

QList<StoredEvent> AlertStore::heldEvents() const {
    std::lock_guard lock(m_mutex);
    Statement select(m_db, "SELECT id, rule, subject, state, time, value, message FROM events "
                           "WHERE told = 0 ORDER BY id");
    QList<StoredEvent> held;
    while (select.step() == SQLITE_ROW)
        held.append({select.integer(0), changeFrom(select, 1)});
    return held;
}

bool AlertStore::release(const QList<qint64>& events, const QList<json>& notifications,
                         const QStringList& channels, qint64 nowMs) {
    std::lock_guard lock(m_mutex);
    Transaction transaction(m_db);
    if (!transaction.isOpen())
        return false;
    for (const qint64 id : events)
        if (!Statement(m_db, "UPDATE events SET told = 1 WHERE id = ?").bind(id).run())
            return false;
    for (const json& notification : notifications)
        if (!channels.isEmpty() && !insertNotification(notification, channels, nowMs))
            return false;
    return transaction.commit();
}

std::optional<qint64> AlertStore::enqueue(const json& notification, const QStringList& channels,
                                          qint64 nowMs) {
    std::lock_guard lock(m_mutex);
    Transaction transaction(m_db);
    if (!transaction.isOpen())
        return std::nullopt;
    const auto id = insertNotification(notification, channels, nowMs);
    if (!id || !transaction.commit())
        return std::nullopt;
    return id;
}

std::optional<QList<StoredEvent>> AlertStore::events(int limit) const {
    std::lock_guard lock(m_mutex);
    Statement select(m_db, "SELECT id, rule, subject, state, time, value, message FROM events "
                           "ORDER BY id DESC LIMIT ?");
    select.bind(limit);
    QList<StoredEvent> events;
    int step = SQLITE_ROW;
    while ((step = select.step()) == SQLITE_ROW)
        events.append({select.integer(0), changeFrom(select, 1)});
    return step == SQLITE_DONE ? std::optional(events) : std::nullopt;
}

std::optional<QList<ActiveAlert>> AlertStore::active() const {
    std::lock_guard lock(m_mutex);
    Statement select(m_db, "SELECT rule, subject, state, time, value, message FROM events "
                           "WHERE id IN (SELECT max(id) FROM events GROUP BY rule, subject) "
                           "AND state = 'firing' AND rule != 'reboot' ORDER BY id");
    QList<ActiveAlert> active;
    int step = SQLITE_ROW;
    while ((step = select.step()) == SQLITE_ROW) {
        const AlertChange c = changeFrom(select, 0);
        active.append({c.rule, c.subject, c.time, c.value, c.message});
    }
    return step == SQLITE_DONE ? std::optional(active) : std::nullopt;
}

std::optional<Delivery> AlertStore::head(const QString& channel) const {
    std::lock_guard lock(m_mutex);
    Statement select(m_db, "SELECT d.message, m.created, d.attempts, d.next_try, m.notification "
                           "FROM deliveries d JOIN messages m ON m.id = d.message "
                           "WHERE d.channel = ? ORDER BY d.message LIMIT 1");
    select.bind(channel);
    if (select.step() != SQLITE_ROW)
        return std::nullopt;
    return Delivery{select.integer(0), channel,
                    select.integer(1), int(select.integer(2)),
                    select.integer(3), json::parse(select.text(4).toStdString(), nullptr, false)};
}

void AlertStore::delivered(qint64 message, const QString& channel) {
    std::lock_guard lock(m_mutex);
    Transaction transaction(m_db);
    Statement(m_db, "DELETE FROM deliveries WHERE message = ? AND channel = ?")
        .bind(message)
        .bind(channel)
        .run();
    Statement(m_db, "DELETE FROM messages WHERE id = ? AND NOT EXISTS "
                    "(SELECT 1 FROM deliveries WHERE message = ?)")
        .bind(message)
        .bind(message)
        .run();
    transaction.commit();
}

void AlertStore::retryLater(qint64 message, const QString& channel, int attempts, qint64 nextTry) {
    std::lock_guard lock(m_mutex);
    Statement(m_db,
              "UPDATE deliveries SET attempts = ?, next_try = ? WHERE message = ? AND channel = ?")
        .bind(attempts)
        .bind(nextTry)
        .bind(message)
        .bind(channel)
        .run();
}

qint64 AlertStore::outboxLength() const {
    std::lock_guard lock(m_mutex);
    Statement count(m_db, "SELECT count(*) FROM deliveries");
    return count.step() == SQLITE_ROW ? count.integer(0) : 0;
}

std::optional<QString> AlertStore::fact(const QString& key) const {
    std::lock_guard lock(m_mutex);
    Statement select(m_db, "SELECT value FROM facts WHERE key = ?");
    select.bind(key);
    return select.step() == SQLITE_ROW ? std::optional(select.text(0)) : std::nullopt;
}

void AlertStore::setFact(const QString& key, const QString& value) {
    std::lock_guard lock(m_mutex);
    Statement(m_db, "INSERT INTO facts VALUES (?, ?) ON CONFLICT (key) DO UPDATE SET value = "
                    "excluded.value")
        .bind(key)
        .bind(value)
        .run();
}

} // namespace kavrel::brain

#include "history_store.h"

#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

#include <thread>

#include <sqlite3.h>

namespace kavrel::brain {

namespace {

QVariant nullable(const std::optional<double>& value) {
    return value ? QVariant(*value) : QVariant(QMetaType::fromType<double>());
}

} // namespace

HistoryStore::HistoryStore(Options options)
    : m_options(std::move(options)), m_id(QUuid::createUuid().toString(QUuid::WithoutBraces)) {}

HistoryStore::~HistoryStore() {
    std::lock_guard lock(m_mutex);
    for (const auto& [thread, name] : m_connections)
        QSqlDatabase::removeDatabase(name);
}

// Qt's SQL connections may only be used by the thread that made them: each thread that
// asks gets its own, opened on first use.
QSqlDatabase HistoryStore::connection() const {
    const auto thread = std::this_thread::get_id();
    std::unique_lock lock(m_mutex);
    if (const auto known = m_connections.find(thread); known != m_connections.end())
        return QSqlDatabase::database(known->second, false);
    const QString name = QStringLiteral("history-%1-%2").arg(m_id).arg(m_connections.size());
    m_connections.emplace(thread, name);
    lock.unlock();
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(m_options.path);
    // A reader waits for a writer's commit rather than failing at once.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=2000"));
    if (db.open()) {
        QSqlQuery pragma(db);
        pragma.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        // Every commit reaches the disk: a sample a minute makes that cheap, and a
        // power cut then loses no more than a kill does.
        pragma.exec(QStringLiteral("PRAGMA synchronous=FULL"));
        // A small page cache per connection (one per worker): the table is a few MB and
        // the disk's own cache holds it anyway.
        pragma.exec(QStringLiteral("PRAGMA cache_size=-256"));
    }
    return db;
}

std::optional<QString> HistoryStore::open() {
    QSqlDatabase db = connection();
    if (!db.isOpen())
        return db.lastError().text();
    QSqlQuery create(db);
    if (!create.exec(
            QStringLiteral("CREATE TABLE IF NOT EXISTS samples ("
                           "time INTEGER PRIMARY KEY, cpu REAL NOT NULL, cpu_temp REAL, "
                           "ram REAL NOT NULL, gpu_temp REAL, gpu_usage REAL, top_process TEXT)")))
        return create.lastError().text();
    return std::nullopt;
}

bool HistoryStore::append(const Sample& s) {
    QSqlDatabase db = connection();
    if (!db.transaction())
        return false;
    QSqlQuery insert(db);
    insert.prepare(QStringLiteral("INSERT OR REPLACE INTO samples VALUES (?, ?, ?, ?, ?, ?, ?)"));
    for (const QVariant& value :
         {QVariant(s.time), QVariant(s.cpu), nullable(s.cpuTemp), QVariant(s.ram),
          nullable(s.gpuTemp), nullable(s.gpuUsage), QVariant(s.topProcess)})
        insert.addBindValue(value);
    QSqlQuery trim(db);
    trim.prepare(QStringLiteral("DELETE FROM samples WHERE time < ? OR time <= "
                                "(SELECT time FROM samples ORDER BY time DESC LIMIT 1 OFFSET ?)"));
    trim.addBindValue(s.time - qint64(m_options.keep.count()));
    trim.addBindValue(m_options.maxRows);
    if (!insert.exec() || !trim.exec() || !db.commit()) {
        db.rollback();
        return false;
    }
    ++m_version;
    return true;
}

QList<Sample> HistoryStore::range(qint64 from, qint64 to) const {
    // Read through SQLite's own statement API (Qt's driver hands out its handle): a
    // week is seventy thousand values, and a QVariant for each of them took most of
    // the 20 ms a week's answer may take.
    QList<Sample> samples;
    const QVariant handle = connection().driver()->handle();
    sqlite3* db = handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0
                      ? *static_cast<sqlite3* const*>(handle.constData())
                      : nullptr;
    sqlite3_stmt* statement = nullptr;
    if (!db ||
        sqlite3_prepare_v2(db,
                           "SELECT time, cpu, cpu_temp, ram, gpu_temp, gpu_usage, top_process "
                           "FROM samples WHERE time BETWEEN ? AND ? ORDER BY time",
                           -1, &statement, nullptr) != SQLITE_OK)
        return samples;
    const auto optional = [&](int column) {
        return sqlite3_column_type(statement, column) == SQLITE_NULL
                   ? std::nullopt
                   : std::optional(sqlite3_column_double(statement, column));
    };
    sqlite3_bind_int64(statement, 1, from);
    sqlite3_bind_int64(statement, 2, to);
    while (sqlite3_step(statement) == SQLITE_ROW) {
        const auto* process = reinterpret_cast<const char*>(sqlite3_column_text(statement, 6));
        samples.append({sqlite3_column_int64(statement, 0), sqlite3_column_double(statement, 1),
                        optional(2), sqlite3_column_double(statement, 3), optional(4), optional(5),
                        process ? QString::fromUtf8(process) : QString()});
    }
    sqlite3_finalize(statement);
    return samples;
}

qint64 HistoryStore::count() const {
    QSqlQuery query(connection());
    return query.exec(QStringLiteral("SELECT count(*) FROM samples")) && query.next()
               ? query.value(0).toLongLong()
               : -1;
}

} // namespace kavrel::brain

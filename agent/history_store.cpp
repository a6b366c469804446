#include "history_store.h"

#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

#include <thread>

namespace kavrel::brain {

namespace {

QVariant nullable(const std::optional<double>& value)
{
    return value ? QVariant(*value) : QVariant(QMetaType::fromType<double>());
}

std::optional<double> optionalOf(const QVariant& value)
{
    return value.isNull() ? std::nullopt : std::optional(value.toDouble());
}

} // namespace

HistoryStore::HistoryStore(Options options)
    : m_options(std::move(options)), m_id(QUuid::createUuid().toString(QUuid::WithoutBraces))
{
}

HistoryStore::~HistoryStore()
{
    std::lock_guard lock(m_mutex);
    for (const auto& [thread, name] : m_connections)
        QSqlDatabase::removeDatabase(name);
}

// Qt's SQL connections may only be used by the thread that made them: each thread that
// asks gets its own, opened on first use.
QSqlDatabase HistoryStore::connection() const
{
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
    }
    return db;
}

std::optional<QString> HistoryStore::open()
{
    QSqlDatabase db = connection();
    if (!db.isOpen())
        return db.lastError().text();
    QSqlQuery create(db);
    if (!create.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS samples ("
                                    "time INTEGER PRIMARY KEY, cpu REAL NOT NULL, cpu_temp REAL, "
                                    "ram REAL NOT NULL, gpu_temp REAL, gpu_usage REAL, top_process TEXT)")))
        return create.lastError().text();
    return std::nullopt;
}

bool HistoryStore::append(const Sample& s)
{
    QSqlDatabase db = connection();
    if (!db.transaction())
        return false;
    QSqlQuery insert(db);
    insert.prepare(QStringLiteral("INSERT OR REPLACE INTO samples VALUES (?, ?, ?, ?, ?, ?, ?)"));
    for (const QVariant& value : {QVariant(s.time), QVariant(s.cpu), nullable(s.cpuTemp), QVariant(s.ram),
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

QList<Sample> HistoryStore::range(qint64 from, qint64 to) const
{
    QList<Sample> samples;
    QSqlQuery query(connection());
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT time, cpu, cpu_temp, ram, gpu_temp, gpu_usage, top_process "
                                 "FROM samples WHERE time BETWEEN ? AND ? ORDER BY time"));
    query.addBindValue(from);
    query.addBindValue(to);
    if (!query.exec())
        return samples;
    while (query.next()) {
        samples.append({query.value(0).toLongLong(), query.value(1).toDouble(), optionalOf(query.value(2)),
                        query.value(3).toDouble(), optionalOf(query.value(4)), optionalOf(query.value(5)),
                        query.value(6).toString()});
    }
    return samples;
}

qint64 HistoryStore::count() const
{
    QSqlQuery query(connection());
    return query.exec(QStringLiteral("SELECT count(*) FROM samples")) && query.next()
               ? query.value(0).toLongLong()
               : -1;
}

} // namespace kavrel::brain

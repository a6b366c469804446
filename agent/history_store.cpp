#include "history_store.h"

#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QUuid>
#include <QVariant>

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

// A connection of one thread; Qt's SQL connections may only be used by the thread that
// made them. It goes with its thread (thread_local), or with the store, whichever is first.
class HistoryStore::Connection {
public:
    Connection(const QString& name, const QString& path) : m_name(name)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        // A reader waits for a writer's commit rather than failing at once.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=2000"));
        if (db.open()) {
            QSqlQuery pragma(db);
            pragma.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
            // Every commit reaches the disk: a sample a minute makes that cheap, and a
            // power cut then loses no more than a kill does.
            pragma.exec(QStringLiteral("PRAGMA synchronous=FULL"));
        }
    }
    ~Connection()
    {
        {
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }
    QSqlDatabase db() const { return QSqlDatabase::database(m_name, false); }

private:
    QString m_name;
};

namespace {

// This thread's connections, by store id.
thread_local std::map<QString, std::unique_ptr<HistoryStore::Connection>> t_connections;

} // namespace

HistoryStore::HistoryStore(Options options)
    : m_options(std::move(options)), m_id(QUuid::createUuid().toString(QUuid::WithoutBraces))
{
}

HistoryStore::~HistoryStore()
{
    // Other threads' connections end with their threads; this thread's ends now.
    t_connections.erase(m_id);
}

HistoryStore::Connection& HistoryStore::connection() const
{
    auto& slot = t_connections[m_id];
    if (!slot) {
        const QString name = QStringLiteral("history-%1-%2").arg(m_id).arg(quintptr(QThread::currentThreadId()));
        slot = std::make_unique<Connection>(name, m_options.path);
    }
    return *slot;
}

std::optional<QString> HistoryStore::open()
{
    QSqlDatabase db = connection().db();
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
    QSqlDatabase db = connection().db();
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
    QSqlQuery query(connection().db());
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
    QSqlQuery query(connection().db());
    return query.exec(QStringLiteral("SELECT count(*) FROM samples")) && query.next()
               ? query.value(0).toLongLong()
               : -1;
}

} // namespace kavrel::brain

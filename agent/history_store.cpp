#include "history_store.h"

#include "collectors/collector.h"
#include "log.h"

#include <QFile>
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

namespace {

// The columns of the first version, in their order; the collectors' follow.
constexpr char baseColumns[] = "time, cpu, cpu_temp, ram, gpu_temp, gpu_usage, top_process";
constexpr int baseCount = 7;

} // namespace

HistoryStore::HistoryStore(Options options)
    : m_options(std::move(options)), m_id(QUuid::createUuid().toString(QUuid::WithoutBraces)) {
    QString names = QLatin1String(baseColumns);
    QString marks = QStringLiteral("?, ?, ?, ?, ?, ?, ?");
    for (const HistoryColumn& column : collectorHistoryColumns()) {
        names += QStringLiteral(", ") + QLatin1String(column.name);
        marks += QStringLiteral(", ?");
    }
    m_insert = QStringLiteral("INSERT INTO samples (%1) VALUES (%2) ON CONFLICT (time) DO NOTHING")
                   .arg(names, marks);
    m_select = QStringLiteral("SELECT %1 FROM samples WHERE time BETWEEN ? AND ? ORDER BY time")
                   .arg(names)
                   .toLatin1();
}

HistoryStore::~HistoryStore() {
    std::lock_guard lock(m_mutex);
    for (const auto& [thread, made] : m_connections)
        QSqlDatabase::removeDatabase(made.name);
}

// Qt's SQL connections may only be used by the thread that made them: each thread that
// asks gets its own. One that could not open (no folder yet, a disk that came back) is
// tried again on the next use, and one of a file since moved aside is opened anew.
QSqlDatabase HistoryStore::connection() const {
    const auto thread = std::this_thread::get_id();
    const quint64 generation = m_generation.load();
    std::unique_lock lock(m_mutex);
    auto known = m_connections.find(thread);
    const bool made = known != m_connections.end();
    if (!made) {
        const QString name = QStringLiteral("history-%1-%2").arg(m_id).arg(m_made++);
        known = m_connections.emplace(thread, Connection{name, generation}).first;
    }
    const bool stale = known->second.generation != generation;
    known->second.generation = generation;
    const QString name = known->second.name;
    lock.unlock();
    QSqlDatabase db = made ? QSqlDatabase::database(name, false)
                           : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    if (stale)
        db.close();
    if (db.isOpen())
        return db;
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

void HistoryStore::moveAside(const QString& why) {
    // Closed first: SQLite's last close removes the -wal by its name, which is the new
    // file's by then.
    connection().close();
    ++m_generation;
    const QString aside =
        m_options.path + m_options.now().toString(QStringLiteral("'.damaged-'yyyyMMdd'T'HHmmss"));
    for (const char* suffix : {"", "-wal", "-shm"}) {
        if (QFile::exists(m_options.path + suffix))
            QFile::rename(m_options.path + suffix, aside + suffix);
    }
    qCWarning(lcBrain, "error: the history %s is damaged (%s): kept as %s, starting a new one",
              qUtf8Printable(m_options.path), qUtf8Printable(why), qUtf8Printable(aside));
}

std::optional<QString> HistoryStore::open() {
    for (bool movedAside = false;; movedAside = true) {
        QSqlDatabase db = connection();
        if (!db.isOpen())
            return db.lastError().text();
        QSqlQuery check(db);
        const bool ran = check.exec(QStringLiteral("PRAGMA quick_check")) && check.next();
        const QString found = ran ? check.value(0).toString() : check.lastError().text();
        if (ran && found == u"ok")
            break;
        // Only what SQLite calls damaged is moved aside: a file it merely may not read
        // or write (permissions, a full disk) stays for the next attempt.
        const int code = check.lastError().nativeErrorCode().toInt() & 0xff;
        if (movedAside || (!ran && code != SQLITE_CORRUPT && code != SQLITE_NOTADB))
            return found;
        check.finish();
        moveAside(found);
    }
    QSqlQuery create(connection());
    if (!create.exec(
            QStringLiteral("CREATE TABLE IF NOT EXISTS samples ("
                           "time INTEGER PRIMARY KEY, cpu REAL NOT NULL, cpu_temp REAL, "
                           "ram REAL NOT NULL, gpu_temp REAL, gpu_usage REAL, top_process TEXT)")))
        return create.lastError().text();
    QSqlQuery columns(connection());
    if (!columns.exec(QStringLiteral("SELECT name FROM pragma_table_info('samples')")))
        return columns.lastError().text();
    QStringList present;
    while (columns.next())
        present << columns.value(0).toString();
    for (const HistoryColumn& column : collectorHistoryColumns()) {
        QSqlQuery add(connection());
        if (!present.contains(QLatin1String(column.name)) &&
            !add.exec(QStringLiteral("ALTER TABLE samples ADD COLUMN %1 REAL")
                          .arg(QLatin1String(column.name))))
            return add.lastError().text();
    }
    ++m_version;
    m_open = true;
    return std::nullopt;
}

bool HistoryStore::append(const Sample& s) {
    if (!m_open)
        return false;
    QSqlDatabase db = connection();
    if (!db.transaction())
        return false;
    // The clock may jump (a flat RTC battery, an NTP step, a typo of the owner's), so no
    // single sample's time decides what is deleted. What the clock cannot fake is the
    // number of rows: the store keeps the newest `maxRows` by time, so a jump ahead costs
    // the oldest samples one by one, never the week at once, and samples stamped in the
    // past fall out first. Rows stamped after this sample go only when they look like a
    // jump ahead that has ended: they are the fewer, and they start well past this sample
    // (a gap of more than two intervals). A clock gone back under a whole history (the
    // rows after it the many), or stepped back a little (the rows after it start at
    // once), keeps them; its samples then fall in between, and one of a second already
    // stored is dropped, never written over it.
    QSqlQuery future(db);
    future.prepare(QStringLiteral(
        "DELETE FROM samples WHERE time > ? AND (SELECT min(time) FROM samples WHERE time > ?) > ? "
        "AND (SELECT count(*) FROM samples WHERE time > ?) * 2 < (SELECT count(*) FROM samples)"));
    for (const qint64 value :
         {s.time, s.time, s.time + 2 * qint64(m_options.interval.count()), s.time})
        future.addBindValue(value);
    QSqlQuery insert(db);
    insert.prepare(m_insert);
    for (const QVariant& value :
         {QVariant(s.time), QVariant(s.cpu), nullable(s.cpuTemp), QVariant(s.ram),
          nullable(s.gpuTemp), nullable(s.gpuUsage), QVariant(s.topProcess)})
        insert.addBindValue(value);
    for (const HistoryColumn& column : collectorHistoryColumns())
        insert.addBindValue(nullable(s.*column.field));
    QSqlQuery trim(db);
    trim.prepare(QStringLiteral("DELETE FROM samples WHERE time <= "
                                "(SELECT time FROM samples ORDER BY time DESC LIMIT 1 OFFSET ?)"));
    trim.addBindValue(m_options.maxRows);
    if (!future.exec() || !insert.exec() || !trim.exec() || !db.commit()) {
        db.rollback();
        return false;
    }
    ++m_version;
    return true;
}

std::optional<QList<Sample>> HistoryStore::range(qint64 from, qint64 to) const {
    // Read through SQLite's own statement API (Qt's driver hands out its handle): a
    // week is seventy thousand values, and a QVariant for each of them took most of
    // the 20 ms a week's answer may take.
    if (!m_open)
        return std::nullopt;
    QList<Sample> samples;
    const QVariant handle = connection().driver()->handle();
    sqlite3* db = handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0
                      ? *static_cast<sqlite3* const*>(handle.constData())
                      : nullptr;
    sqlite3_stmt* statement = nullptr;
    if (!db || sqlite3_prepare_v2(db, m_select.constData(), -1, &statement, nullptr) != SQLITE_OK)
        return std::nullopt;
    const auto optional = [&](int column) {
        return sqlite3_column_type(statement, column) == SQLITE_NULL
                   ? std::nullopt
                   : std::optional(sqlite3_column_double(statement, column));
    };
    sqlite3_bind_int64(statement, 1, from);
    sqlite3_bind_int64(statement, 2, to);
    const QList<HistoryColumn> extra = collectorHistoryColumns();
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
        const auto* process = reinterpret_cast<const char*>(sqlite3_column_text(statement, 6));
        Sample& s = samples.emplace_back();
        s.time = sqlite3_column_int64(statement, 0);
        s.cpu = sqlite3_column_double(statement, 1);
        s.cpuTemp = optional(2);
        s.ram = sqlite3_column_double(statement, 3);
        s.gpuTemp = optional(4);
        s.gpuUsage = optional(5);
        s.topProcess = process ? QString::fromUtf8(process) : QString();
        for (int i = 0; i < extra.size(); ++i)
            s.*extra.at(i).field = optional(baseCount + i);
    }
    sqlite3_finalize(statement);
    // A read that broke off (a damaged page, an I/O error) is no answer: part of a range
    // would look like a gap in the machine's history.
    return step == SQLITE_DONE ? std::optional(samples) : std::nullopt;
}

qint64 HistoryStore::count() const {
    QSqlQuery query(connection());
    return query.exec(QStringLiteral("SELECT count(*) FROM samples")) && query.next()
               ? query.value(0).toLongLong()
               : -1;
}

} // namespace kavrel::brain

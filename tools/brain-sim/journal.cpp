/*
 * Writes each unit's log lines lazily: no timer runs, and every read or write first lets catchUp()
 * generate the lines that fell due since the last call. Each unit has its own random generator,
 * which picks the messages, the gaps between them and the vacuum points, so one unit's reads do
 * not disturb another's sequence. add() is the one place where lines get their numbers and old
 * ones are dropped. Readers poll by taking last(), turning its final line into a cursor and
 * passing that to after().
 */
#include "journal.h"

#include <algorithm>
#include <cstdlib>

namespace kavrel::sim {

using namespace Qt::StringLiterals;

namespace {

// Lines kept after a vacuum, and how many are written between two vacuums.
constexpr int keptAfterVacuum = 400;
// The gap is drawn from 600 to 1199 lines, so a unit's list stays below 1600 entries.
constexpr int shortestVacuum = 600;

// Changing the number or order of entries in these two lists changes the lines a given seed
// produces.
const QStringList clients{u"192.168.1.20"_s, u"192.168.1.34"_s, u"10.0.0.7"_s};
const QStringList paths{u"/api/metrics/hardware/current"_s,
                        u"/"_s,
                        u"/static/app.js"_s,
                        u"/api/services/list"_s,
                        u"/favicon.ico"_s,
                        u"/n8n/rest/workflows"_s};

// Priorities used here are 3 (error), 4 (warning) and 6 (informational); number and time are added
// by Journal::add().
struct Line {
    int priority;
    QString message;
};

// Most lines are routine; a warning now and then, an error more rarely.
Line nginxLine(QRandomGenerator& r, const QDateTime& time) {
    // One roll picks the kind of line through cumulative limits: 0 to 3 is an error, 4 to 9 a
    // warning, the rest are requests.
    const int roll = r.bounded(100);
    if (roll < 4)
        return {3,
                u"[error] 1841#1841: *%1 connect() failed (111: Connection refused) while "
                "connecting to upstream, client: %2, server: brain.local, request: \"GET %3 "
                "HTTP/1.1\", upstream: \"http://127.0.0.1:5678%3\""_s.arg(r.bounded(9000))
                    .arg(clients.at(r.bounded(clients.size())), paths.at(r.bounded(paths.size())))};
    // One arg() call fills both %1 markers, so the request number and the temporary file's name
    // agree.
    if (roll < 10)
        return {4, u"[warn] 1841#1841: *%1 an upstream response is buffered to a temporary file "
                   "/var/cache/nginx/proxy_temp/3/00/0000000%1"_s.arg(r.bounded(9000))};
    // The same roll also sets the status: 10 to 15 gives 404, 16 and 17 give 502, 18 to 99 give
    // 200.
    const int status = roll < 16 ? 404 : roll < 18 ? 502 : 200;
    return {6, u"%1 - - [%2 +0100] \"GET %3 HTTP/1.1\" %4 %5 \"-\" \"Mozilla/5.0 (X11; Linux "
               "x86_64) Firefox/128.0\""_s
                   .arg(clients.at(r.bounded(clients.size())),
                        time.toString(u"dd/MMM/yyyy:HH:mm:ss"_s), paths.at(r.bounded(paths.size())))
                   .arg(status)
                   .arg(r.bounded(200, 48000))};
}

Line ollamaLine(QRandomGenerator& r, const QDateTime& time) {
    const int roll = r.bounded(100);
    if (roll < 5)
        return {3, u"time=%1 level=ERROR source=server.go:612 msg=\"llama runner terminated\" "
                   "error=\"signal: killed\""_s.arg(time.toString(Qt::ISODate))};
    if (roll < 15)
        return {4, u"level=WARN source=sched.go:137 msg=\"gpu VRAM usage didn't recover within "
                   "timeout\" seconds=5.0 model=llama3.1:8b"_s};
    // The upper bound is exclusive, so 20 to 33 layers: never more than the 33 named in the text.
    if (roll < 35)
        return {6, u"llm_load_tensors: offloaded %1/33 layers to GPU; loading model "
                   "llama3.1:8b (4.7 GiB)"_s.arg(r.bounded(20, 34))};
    if (roll < 45)
        return {6,
                u"level=INFO source=server.go:626 msg=\"llama runner started in %1 seconds\""_s.arg(
                    r.bounded(2, 9))};
    // Milliseconds shown as seconds: a draw of 1234 becomes "1.234s".
    return {6, u"[GIN] | 200 | %1s | 127.0.0.1 | POST \"/api/generate\""_s.arg(
                   double(r.bounded(300, 9000)) / 1000.0, 0, 'f', 3)};
}

// The time goes unused, as these messages carry none of their own; the parameter keeps the
// signature alike for lineOf().
Line postgresLine(QRandomGenerator& r, const QDateTime&) {
    const int roll = r.bounded(100);
    if (roll < 3)
        return {3, u"FATAL:  password authentication failed for user \"grafana\""_s};
    if (roll < 10)
        return {4, u"LOG:  could not receive data from client: Connection reset by peer"_s};
    if (roll < 55)
        return {6, u"LOG:  checkpoint starting: time"_s};
    // The decimals are partly fixed text around whole draws: 120, 4 and 12 give "wrote 120 buffers
    // (0.4%); write=12.1 s".
    return {6, u"LOG:  checkpoint complete: wrote %1 buffers (0.%2%); write=%3.1 s"_s
                   .arg(r.bounded(5, 400))
                   .arg(r.bounded(1, 9))
                   .arg(r.bounded(1, 30))};
}

Line brainApiLine(QRandomGenerator& r, const QDateTime&) {
    const int roll = r.bounded(100);
    if (roll < 3)
        return {3, u"sensors: k10temp: read failed: No such device or address"_s};
    if (roll < 10)
        return {4,
                u"sample store: writing the minute's sample took %1 ms"_s.arg(r.bounded(250, 900))};
    // Chained arg() calls work because no path holds a percent sign: in a path like /a%2Fb, the %2
    // would take the duration too.
    return {6, u"GET %1 200 %2 ms"_s.arg(paths.at(r.bounded(paths.size()))).arg(r.bounded(1, 40))};
}

Line dockerLine(QRandomGenerator& r, const QDateTime&) {
    const int roll = r.bounded(100);
    if (roll < 3)
        return {3, u"level=error msg=\"Handler for GET /v1.43/containers/n8n/json returned error: "
                   "context canceled\""_s};
    if (roll < 12)
        return {4, u"level=warning msg=\"Health check for container netdata error: timed out "
                   "starting health check\""_s};
    return {6, u"level=info msg=\"ignoring event\" container=%1 module=libcontainerd "
               "namespace=moby topic=/tasks/delete type=\"*events.TaskDelete\""_s.arg(
                   QString::number(r.generate64(), 16))};
}

Line sshLine(QRandomGenerator& r, const QDateTime&) {
    const int roll = r.bounded(100);
    if (roll < 8)
        return {3, u"error: kex_exchange_identification: Connection closed by remote host"_s};
    if (roll < 30)
        return {4, u"Connection closed by authenticating user root 203.0.113.%1 port %2 "
                   "[preauth]"_s.arg(r.bounded(1, 254))
                       .arg(r.bounded(30000, 60000))};
    return {6, u"Accepted publickey for kavrel from %1 port %2 ssh2: ED25519 "
               "SHA256:Xy1r3v9QkG2m0d7n4b8s"_s.arg(clients.at(r.bounded(clients.size())))
                   .arg(r.bounded(30000, 60000))};
}

// Names must match exactly; a unit without a generator of its own gets the Brain API's lines.
Line lineOf(const QString& unit, QRandomGenerator& r, const QDateTime& time) {
    if (unit == u"nginx")
        return nginxLine(r, time);
    if (unit == u"ollama")
        return ollamaLine(r, time);
    if (unit == u"postgresql")
        return postgresLine(r, time);
    if (unit == u"docker")
        return dockerLine(r, time);
    if (unit == u"ssh")
        return sshLine(r, time);
    return brainApiLine(r, time);
}

} // namespace

// Writes just the "Started" line; the half hour after it, roughly 1000 lines for a running unit,
// is generated on the first read or write.
Journal::Journal(quint32 seed, const QStringList& units, IsRunning running)
    : m_running(std::move(running)) {
    const QDateTime now = QDateTime::currentDateTime();
    for (const QString& name : units) {
        Unit unit;
        // Mixing in the name gives units different sequences from one seed. The fixed hash seed of
        // 0 keeps the result the same from run to run.
        unit.random.seed(seed ^ qHash(name, 0));
        unit.untilVacuum = shortestVacuum + unit.random.bounded(shortestVacuum);
        // Half an hour of history, so that a dialog opens on a full page.
        unit.next = now.addSecs(-1800);
        // The reference points at the unit stored in the map, so the first line lands there and
        // not in the moved-from local.
        Unit& added = m_units.insert(name, std::move(unit)).value();
        add(added, added.next, 6, u"Started %1.service."_s.arg(name));
    }
}

// Numbers keep rising across vacuums, which remove from the front, so the list stays in ascending
// order without gaps.
void Journal::add(Unit& unit, const QDateTime& time, int priority, const QString& message) {
    unit.lines.append({++unit.written, time, priority, message});
    if (--unit.untilVacuum <= 0) {
        // With 1000 lines held, the oldest 600 go and the newest 400 stay.
        unit.lines.remove(0, std::max<qsizetype>(0, unit.lines.size() - keptAfterVacuum));
        // This draw comes from the generator that also makes the messages, so moving a vacuum
        // changes the lines after it.
        unit.untilVacuum = shortestVacuum + unit.random.bounded(shortestVacuum);
    }
}

void Journal::catchUp(const QString& name, Unit& unit) {
    const QDateTime now = QDateTime::currentDateTime();
    while (unit.next <= now) {
        // Asks for the state now, even for moments already past: a unit that is stopped at this
        // call gets no lines for the whole gap.
        if (m_running(name)) {
            const Line line = lineOf(name, unit.random, unit.next);
            add(unit, unit.next, line.priority, line.message);
        }
        // Advances for stopped units too; otherwise the loop would not end, and a restart would
        // bring a backlog of lines.
        unit.next = unit.next.addMSecs(unit.random.bounded(500, 3000));
    }
}

void Journal::write(const QString& unit, int priority, const QString& message) {
    const auto found = m_units.find(unit);
    if (found == m_units.end())
        return;
    // Lines already due must get their numbers before this one, or the journal would run backwards
    // in time. An unknown unit was ignored above.
    catchUp(unit, *found);
    add(*found, QDateTime::currentDateTime(), priority, message);
}

QList<Journal::Entry> Journal::last(const QString& name, int count) {
    // The name must be a known one, since operator[] inserts a blank unit for any other.
    Unit& unit = m_units[name];
    catchUp(name, unit);
    // A count above the number of lines held returns them all.
    return unit.lines.mid(std::max<qsizetype>(0, unit.lines.size() - count));
}

QString Journal::cursorOf(const QString& unit, qint64 number) const {
    return u"s=%1;i=%2"_s.arg(qHash(unit, 7), 0, 16).arg(number, 0, 16);
}

std::optional<QList<Journal::Entry>> Journal::after(const QString& name, const QString& cursor,
                                                    int limit) {
    Unit& unit = m_units[name];
    // Catching up may vacuum, so it comes before the check that the cursor's line is still held.
    catchUp(name, unit);
    // Lines count from 1, so 0 lets an empty cursor match all that are held.
    qint64 number = 0;
    if (!cursor.isEmpty()) {
        const QStringList parts = cursor.split(u";i="_s);
        bool ok = false;
        number = parts.size() == 2 ? parts.at(1).toLongLong(&ok, 16) : -1;
        const bool held = std::any_of(unit.lines.cbegin(), unit.lines.cend(),
                                      [number](const Entry& e) { return e.number == number; });
        // Rebuilding the cursor and comparing catches one from another unit, and other spellings
        // of the same number such as "i=01A".
        if (!ok || cursorOf(name, number) != cursor || !held)
            return std::nullopt;
    }
    QList<Entry> newer;
    for (const Entry& entry : unit.lines)
        if (entry.number > number && newer.size() < limit)
            newer.append(entry);
    return newer;
}

QString Journal::timeText(const QDateTime& time) {
    // In minutes. The sign is written separately and the parts use absolute values: -210 gives
    // "-03:30".
    const int offset = time.offsetFromUtc() / 60;
    return time.toString(u"yyyy-MM-dd'T'HH:mm:ss.zzz"_s) +
           u"%1%2:%3"_s.arg(QChar(offset < 0 ? u'-' : u'+'))
               .arg(std::abs(offset) / 60, 2, 10, QLatin1Char('0'))
               .arg(std::abs(offset) % 60, 2, 10, QLatin1Char('0'));
}

QString Journal::cursorAfter(const QString& unit, const QList<Entry>& lines,
                             const QString& cursor) const {
    // Relies on the lines being oldest first, so that the last one is the newest. Keeping the old
    // cursor on an empty result lets the next poll resume from the same place.
    return lines.isEmpty() ? cursor : cursorOf(unit, lines.last().number);
}

} // namespace kavrel::sim

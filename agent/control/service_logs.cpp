#include "control/service_logs.h"

#include "control/systemd_units.h"
#include "query_rules.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>

#include <systemd/sd-id128.h>
#include <systemd/sd-journal.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

namespace kavrel::brain {

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype messageBytes = 8 * 1024;
constexpr qsizetype answerBytes = 1024 * 1024;
// Room kept for what closes the answer: the array's end and the cursor (about 130 bytes).
constexpr qsizetype closingBytes = 512;
const QByteArray cutMarker = "\u2026[cut]"_ba;

struct JournalCloser {
    void operator()(sd_journal* journal) const { sd_journal_close(journal); }
};
using Journal = std::unique_ptr<sd_journal, JournalCloser>;

// Where `text` may be cut at or before `at` without splitting a UTF-8 sequence.
qsizetype utf8Boundary(QByteArrayView text, qsizetype at) {
    if (at >= text.size())
        return text.size();
    while (at > 0 && (text[at] & 0xC0) == 0x80)
        --at;
    return at;
}

// Any bytes as text a log view can show on one line: invalid UTF-8 becomes U+FFFD, control
// characters other than tab their U+2400 symbols (ESC shows as ␛, a line break as ␊), and the
// C1 controls, which only appear in text decoded with the wrong charset, U+FFFD.
QByteArray visible(QByteArrayView bytes) {
    // Most lines are printable ASCII, which stays as it is.
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return c >= 0x20 && c < 0x7F; }))
        return bytes.toByteArray();
    QString text = QString::fromUtf8(bytes);
    for (QChar& c : text) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != u'\t') || u == 0x7F)
            c = QChar(u == 0x7F ? 0x2421 : 0x2400 + u);
        else if (u >= 0x80 && u < 0xA0)
            c = QChar(QChar::ReplacementCharacter);
    }
    return text.toUtf8();
}

// A message as the answer holds it: visible, and at most messageBytes with the cut marked.
QByteArray message(QByteArrayView raw) {
    const qsizetype room = messageBytes - cutMarker.size();
    const bool longer = raw.size() > messageBytes;
    QByteArray out = visible(longer ? raw.first(utf8Boundary(raw, room)) : raw);
    if (!longer && out.size() <= messageBytes)
        return out;
    out.truncate(utf8Boundary(out, room));
    return out + cutMarker;
}

// Text that is already visible (no control character but tab) as a JSON string.
void appendString(QByteArray& out, QByteArrayView text) {
    out += '"';
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (c == '\t')
            out += "\\t";
        else
            out += c;
    }
    out += '"';
}

// Local time with its offset and milliseconds (2024-03-05T14:07:31.042+01:00): log lines come
// many to a second, and in the hour a clock goes back twice the wall time alone would repeat.
QByteArray localTime(std::uint64_t usec) {
    const std::time_t secs = std::time_t(usec / 1'000'000);
    std::tm local{};
    if (!localtime_r(&secs, &local))
        return {};
    char text[48];
    std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    const long offset = local.tm_gmtoff / 60;
    length += std::size_t(std::snprintf(text + length, sizeof text - length, ".%03d%c%02ld:%02ld",
                                        int(usec / 1000 % 1000), offset < 0 ? '-' : '+',
                                        std::labs(offset) / 60, std::labs(offset) % 60));
    return QByteArray(text, qsizetype(length));
}

// A field of the current entry without its "NAME=", or nothing when the entry has none.
std::optional<QByteArrayView> field(sd_journal* journal, const char* name) {
    const void* data = nullptr;
    std::size_t size = 0;
    if (sd_journal_get_data(journal, name, &data, &size) < 0)
        return std::nullopt;
    return QByteArrayView(static_cast<const char*>(data), qsizetype(size))
        .sliced(qsizetype(std::strlen(name)) + 1);
}

// The current entry as one member of "logs".
QByteArray entryJson(sd_journal* journal) {
    std::uint64_t usec = 0;
    sd_journal_get_realtime_usec(journal, &usec);
    const auto level = field(journal, "PRIORITY");
    // Syslog's levels; an entry without one (or with a stray one) is "info", as journald says.
    const int priority =
        level && level->size() == 1 && level->front() >= '0' && level->front() <= '7'
            ? level->front() - '0'
            : 6;
    QByteArray out = "{\"time\":\"" + localTime(usec) +
                     "\",\"priority\":" + QByteArray::number(priority) + ",\"message\":";
    appendString(out, message(field(journal, "MESSAGE").value_or(QByteArrayView())));
    out += '}';
    return out;
}

// The system journal's files of this machine (system.journal and its archives, the
// corrupted ones saved with "~" too), as sd_journal_open(SD_JOURNAL_LOCAL_ONLY |
// SD_JOURNAL_SYSTEM) finds them; or those in `directory`.
QStringList journalFiles(const QString& directory) {
    QStringList folders{directory};
    if (directory.isEmpty()) {
        sd_id128_t machine{};
        char id[SD_ID128_STRING_MAX];
        if (sd_id128_get_machine(&machine) < 0)
            return {};
        const QString own = QString::fromLatin1(sd_id128_to_string(machine, id));
        folders = {u"/run/log/journal/"_s + own, u"/var/log/journal/"_s + own};
    }
    QStringList files;
    for (const QString& folder : folders) {
        const QDir dir(folder);
        for (const QString& name : dir.entryList({u"system.journal"_s, u"system@*.journal"_s,
                                                  u"system.journal~"_s, u"system@*.journal~"_s},
                                                 QDir::Files | QDir::System))
            files.append(dir.filePath(name));
    }
    return files;
}

// A want of descriptors or memory: a file that fails with one is not a file to pass over.
bool lackOfResources(int error) {
    return error == EMFILE || error == ENFILE || error == ENOMEM;
}

QString errorText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// A journal over every file of `files` it may read (null when it may read none), or why not.
// A file it may not read is passed over, as sd_journal_open does (the group decides); one
// that is gone was rotated away or vacuumed; one that cannot be opened for another reason
// (the open-files limit first of all) fails the read: the answer would miss its lines.
std::variant<Journal, QString> openWhole(const QStringList& files) {
    std::vector<int> fds;
    const auto failed = [&](const QString& why) {
        for (const int fd : fds)
            ::close(fd);
        return std::variant<Journal, QString>(why);
    };
    for (const QString& file : files) {
        const int fd = ::open(QFile::encodeName(file).constData(),
                              O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd >= 0)
            fds.push_back(fd);
        else if (errno != EACCES && errno != EPERM && errno != ENOENT)
            return failed(u"cannot open %1: %2"_s.arg(file, errorText(errno)));
    }
    for (;;) {
        if (fds.empty())
            return Journal();
        sd_journal* opened = nullptr;
        const int error = sd_journal_open_files_fd(&opened, fds.data(), unsigned(fds.size()), 0);
        if (error == 0)
            return Journal(opened); // it owns the descriptors now
        if (lackOfResources(-error))
            return failed(u"cannot open its files: %1"_s.arg(errorText(-error)));
        // One file sd-journal does not take (one journald has only begun, a damaged one)
        // fails them all: each alone shows which, and those are passed over as the directory
        // walk of sd_journal_open passes them over.
        std::vector<int> taken;
        for (const int fd : fds) {
            int probe = ::dup(fd);
            if (probe < 0)
                return failed(u"cannot open its files: %1"_s.arg(errorText(errno)));
            sd_journal* alone = nullptr;
            const int refused = sd_journal_open_files_fd(&alone, &probe, 1, 0);
            if (refused == 0) {
                sd_journal_close(alone); // and the probe with it
                taken.push_back(fd);
                continue;
            }
            ::close(probe);
            if (lackOfResources(-refused))
                return failed(u"cannot open its files: %1"_s.arg(errorText(-refused)));
            ::close(fd);
        }
        if (taken.size() == fds.size()) // each alone, not together: not one to pass over
            return failed(u"cannot open its files: %1"_s.arg(errorText(-error)));
        fds.swap(taken);
    }
}

QByteArray cursorOf(sd_journal* journal) {
    char* cursor = nullptr;
    if (sd_journal_get_cursor(journal, &cursor) < 0)
        return {};
    QByteArray out(cursor);
    free(cursor);
    return out;
}

} // namespace

ServiceLogs::ServiceLogs(QStringList services, QString journalDirectory, ServiceLogLimits limits)
    : m_services(std::move(services)), m_journalDirectory(std::move(journalDirectory)),
      m_limits(limits) {}

Outcome ServiceLogs::read(const QString& name, const QUrlQuery& query) const {
    if (!m_services.contains(name))
        return Outcome::failure(403, u"service %1 is not open in the config"_s.arg(name));
    const auto ask = journalAsk(query);
    if (const auto* detail = std::get_if<const char*>(&ask))
        return Outcome::failure(400, QString::fromLatin1(*detail));
    const JournalAsk& asked = std::get<JournalAsk>(ask);

    // One read at a time: each holds every file of the journal open (a few hundred on a
    // machine that keeps its journal long), and several together would pass the unit's
    // open-files limit.
    std::unique_lock reading(m_reading, std::defer_lock);
    if (!reading.try_lock_for(m_limits.waitTime))
        return Outcome::failure(503, u"the journal is busy with other reads: ask again"_s);
    auto opened = openWhole(journalFiles(m_journalDirectory));
    if (const QString* error = std::get_if<QString>(&opened))
        return Outcome::failure(503, u"the journal cannot be read whole (%1)"_s.arg(*error));
    const Journal journal = std::move(std::get<Journal>(opened));
    if (!journal)
        return Outcome::failure(
            503, u"the journal cannot be read (no journal file could be opened): the service needs "
                 "the systemd-journal group"_s);

    // As journalctl -u: the unit's own lines, its core dumps, PID 1's lines about it and
    // those of root's daemons that name it as their object. The fields that say who wrote an
    // entry (_PID, _UID) are journald's own; UNIT= alone any process may write.
    const QByteArray unit = serviceUnit(name).toUtf8();
    const QList<QList<QByteArray>> terms{
        {"_SYSTEMD_UNIT=" + unit},
        {"MESSAGE_ID=fc2e22bc6ee647b6b90729ab34a250b1", "_UID=0", "COREDUMP_UNIT=" + unit},
        {"_PID=1", "UNIT=" + unit},
        {"_UID=0", "OBJECT_SYSTEMD_UNIT=" + unit}};
    for (const QList<QByteArray>& term : terms) {
        for (const QByteArray& match : term)
            sd_journal_add_match(journal.get(), match.constData(), std::size_t(match.size()));
        sd_journal_add_disjunction(journal.get());
    }
    sd_journal_set_data_threshold(journal.get(), std::size_t(messageBytes) + 16);

    // Positioned on the first entry to answer (`onEntry`), or just before it.
    QByteArray cursor = asked.after.value_or(QByteArray());
    int most = journalMostLines;
    bool onEntry = false;
    if (!asked.after) {
        sd_journal_seek_tail(journal.get());
        most = qMax(0, sd_journal_previous_skip(journal.get(), std::uint64_t(asked.lines)));
        onEntry = true;
    } else if (cursor.isEmpty()) {
        // An empty cursor comes from an answer that found no entry: all there is now is new.
        sd_journal_seek_head(journal.get());
    } else if (sd_journal_seek_cursor(journal.get(), cursor.constData()) < 0 ||
               (sd_journal_next(journal.get()) > 0 &&
                sd_journal_test_cursor(journal.get(), cursor.constData()) <= 0)) {
        // Not one of ours, or its entry is gone (the files were vacuumed): the client starts over.
        return Outcome::failure(400, u"cursor not valid: ask for the last lines again"_s);
    }

    const QDeadlineTimer deadline(m_limits.readTime);
    QByteArray out = "{\"logs\":[";
    for (int count = 0; count < most && (count == 0 || !deadline.hasExpired()); ++count) {
        if (!std::exchange(onEntry, false) && sd_journal_next(journal.get()) <= 0)
            break;
        const QByteArray entry = entryJson(journal.get());
        if (out.size() + entry.size() + closingBytes > answerBytes)
            break;
        if (count > 0)
            out += ',';
        out += entry;
        cursor = cursorOf(journal.get());
    }
    out += "],\"cursor\":";
    appendString(out, visible(cursor));
    out += '}';
    return {200, {}, {}, out};
}

} // namespace kavrel::brain

#include "control/service_logs.h"

#include "control/systemd_units.h"
#include "query_rules.h"

#include <QDeadlineTimer>

#include <systemd/sd-journal.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <utility>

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

    sd_journal* opened = nullptr;
    const int error =
        m_journalDirectory.isEmpty()
            ? sd_journal_open(&opened, SD_JOURNAL_LOCAL_ONLY | SD_JOURNAL_SYSTEM)
            : sd_journal_open_directory(&opened, m_journalDirectory.toLocal8Bit().constData(), 0);
    const Journal journal(opened);
    // Files the service may not read are passed over in silence: none read at all is the sign.
    std::uint64_t usage = 0;
    if (error < 0 || sd_journal_get_usage(journal.get(), &usage) < 0 || usage == 0)
        return Outcome::failure(
            503,
            u"the journal cannot be read (%1): the service needs the systemd-journal group"_s.arg(
                error < 0 ? QString::fromLocal8Bit(std::strerror(-error))
                          : u"no journal file could be opened"_s));

    // As journalctl -u: the unit's own lines, and systemd's about it.
    const QByteArray unit = serviceUnit(name).toUtf8();
    for (const QByteArray& match : {"_SYSTEMD_UNIT=" + unit, "UNIT=" + unit}) {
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

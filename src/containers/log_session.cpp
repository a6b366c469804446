#include "containers/log_session.h"

namespace kavrel {

using namespace Qt::StringLiterals;

LogSession::LogSession(const QStringList& lines, QObject* parent)
    : QObject(parent), m_lines(new LogLines(this)), m_jobs(new QObject(this)) {
    QList<JournalEntry> entries;
    entries.reserve(lines.size());
    for (const QString& line : lines)
        entries.append({{}, 6, line});
    m_lines->append(entries);
}

LogSession::LogSession(Journal journal, const BrainApi& api, QObject* parent)
    : QObject(parent), m_lines(new LogLines(this)), m_journal(std::move(journal)),
      m_jobs(new QObject(this)), m_api(new BrainApi(api, m_jobs)) {
    auto* timer = new QTimer(m_jobs);
    connect(timer, &QTimer::timeout, this, [this] {
        if (!m_paused)
            poll();
    });
    timer->start(m_journal->period);
    poll();
}

LogSession::~LogSession() {
    m_closed = true;
    // Ends the request in flight now, while the fields it was sent for still exist.
    delete std::exchange(m_jobs, nullptr);
}

void LogSession::close() {
    if (m_closed)
        return;
    m_closed = true;
    deleteLater();
}

void LogSession::setPaused(bool paused) {
    if (paused == m_paused)
        return;
    m_paused = paused;
    emit statusChanged();
    // Back at the bottom: what came meanwhile is wanted now, not at the next tick.
    if (!paused && live())
        poll();
}

QString LogSession::status() const {
    if (!live())
        return {};
    if (m_stopped)
        return m_problem;
    if (m_paused)
        return u"Paused while scrolled up: scroll to the bottom to follow"_s;
    if (!m_problem.isEmpty())
        return m_problem;
    return m_answered ? u"Following new lines"_s : u"Loading the last lines..."_s;
}

void LogSession::setProblem(const QString& problem) {
    if (problem == m_problem)
        return;
    m_problem = problem;
    emit statusChanged();
}

// One poll at a time; a tick that finds one out skips. A failure leaves the cursor where
// it was, so the next poll asks for the same lines again.
QCoro::Task<> LogSession::poll() {
    if (m_polling || m_stopped || m_closed)
        co_return;
    m_polling = true;
    for (;;) {
        const bool fresh = !m_cursor;
        const QString query =
            fresh ? u"lines=%1"_s.arg(m_lines->totalCount() == 0 ? openingLines : pageLines)
                  : u"after="_s + QString::fromLatin1(QUrl::toPercentEncoding(*m_cursor));
        const QUrl url = BrainApi::url(m_journal->base, m_journal->segments, query);
        const ApiResult result =
            co_await m_api->send(Method::Get, url, m_journal->deadline, Answer::Body);
        if (m_closed)
            co_return;
        if (result.status == 400 && !fresh) {
            // The journal no longer knows the cursor (vacuumed): its last lines, of which
            // only those after the ones shown are added.
            m_cursor.reset();
            continue;
        }
        if (result.status == 403) {
            m_stopped = true;
            setProblem(u"The Brain PC does not open this log (403)"_s);
            break;
        }
        const auto page = result.ok() ? readJournalPage(result.body) : std::nullopt;
        if (!page) {
            const QString why =
                result.ok() ? u"the answer holds no log entries"_s : result.failure();
            setProblem(result.status == 503
                           ? u"The Brain PC cannot read its journal (503); trying again"_s
                           : u"Could not fetch new lines (%1); trying again"_s.arg(why));
            break;
        }
        const qsizetype held =
            fresh ? alreadyHeld(m_lines->lastEntries(page->entries.size()), page->entries) : 0;
        m_lines->append(page->entries.mid(held));
        m_cursor = page->cursor;
        m_answered = true;
        setProblem({});
        emit statusChanged();
        if (fresh || page->entries.size() < pageLines || m_paused)
            break;
    }
    m_polling = false;
}

} // namespace kavrel

#pragma once

#include "brain/brain_api.h"
#include "containers/log_lines.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

namespace kavrel {

// What one log dialog shows and, for a journal, how it keeps up with it. It lives as
// long as its dialog: close() (the dialog closed) ends every request and poll at once.
class LogSession : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the dashboard for each log dialog")
    Q_PROPERTY(kavrel::LogLines* lines READ lines CONSTANT)
    // The lines are followed as the journal grows (false: given once, as they are).
    Q_PROPERTY(bool live READ live CONSTANT)
    // Set by the view while the reader has scrolled up: no polls until it is cleared.
    Q_PROPERTY(bool paused READ paused WRITE setPaused NOTIFY statusChanged)
    // One quiet line under the lines: following, paused, or why the last poll failed.
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)

public:
    // A journal read at base + segments: its last lines at once, then the lines after its
    // cursor every `period` while not paused.
    struct Journal {
        QString base;
        QStringList segments; // e.g. services, nginx, logs
        std::chrono::milliseconds period;
        std::chrono::milliseconds deadline;
    };
    // The lines the dialog opens with, from one answer.
    static constexpr int openingLines = 100;
    // A page after a cursor holds at most this; a full one is followed by the next at once.
    // Also how many last lines bridge a cursor the journal no longer knows.
    static constexpr int pageLines = 1000;

    // Lines given once (a container's answer, the fixed lines): nothing is requested.
    LogSession(const QStringList& lines, QObject* parent);
    // Asks as `api` does (its token), with requests of its own that end with the session.
    LogSession(Journal journal, const BrainApi& api, QObject* parent);
    ~LogSession() override;

    LogLines* lines() const { return m_lines; }
    bool live() const { return m_journal.has_value(); }
    bool paused() const { return m_paused; }
    void setPaused(bool paused);
    QString status() const;
    Q_INVOKABLE void close();

signals:
    void statusChanged();

private:
    QCoro::Task<> poll();
    void setProblem(const QString& problem);

    LogLines* m_lines;
    std::optional<Journal> m_journal;
    QObject* m_jobs; // the poll timer and the requests: deleted first, ending every wait
    BrainApi* m_api = nullptr;
    // None: ask for the last lines (at opening, after an invalid cursor). Empty: the unit
    // had no lines, so what comes after it is the whole journal.
    std::optional<QString> m_cursor;
    QString m_problem;
    bool m_paused = false;
    bool m_polling = false;
    bool m_answered = false; // a page has come
    bool m_stopped = false;  // the Brain does not open this journal
    bool m_closed = false;
};

} // namespace kavrel

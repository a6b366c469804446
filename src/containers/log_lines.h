#pragma once

#include "brain/journal_reader.h"

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace kavrel {

// How a line is marked: by its syslog priority, error and worse, warning, the rest.
namespace LogLevel {
Q_NAMESPACE
QML_ELEMENT
enum Value { Normal, Warning, Error };
Q_ENUM_NS(Value)
} // namespace LogLevel
LogLevel::Value logLevel(int priority);

// The lines of one log dialog, oldest first, and the ones the filter lets through as the
// rows. At most maxLines are kept: appending past it drops the oldest. The filter is
// plain text, matched case-insensitively anywhere in a line as shown (time included).
class LogLines : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Each log dialog's session owns its lines")
    Q_PROPERTY(QString filter READ filter WRITE setFilter NOTIFY filterChanged)
    Q_PROPERTY(int shownCount READ shownCount NOTIFY countsChanged)
    Q_PROPERTY(int totalCount READ totalCount NOTIFY countsChanged)
    // "340 lines", or with a filter "12 of 340 lines"
    Q_PROPERTY(QString countText READ countText NOTIFY countsChanged)

public:
    static constexpr qsizetype maxLines = 5000;
    enum Role { TextRole = Qt::UserRole + 1, LevelRole };

    explicit LogLines(QObject* parent = nullptr);

    void append(const QList<JournalEntry>& entries);
    // The last `count` entries held, oldest first.
    QList<JournalEntry> lastEntries(qsizetype count) const;

    QString filter() const { return m_filter; }
    void setFilter(const QString& filter);
    int shownCount() const { return int(m_shown.size()); }
    int totalCount() const { return int(m_lines.size()); }
    QString countText() const;
    // The rows as they are shown, one per line, without a line feed after the last.
    QString shownText() const;
    // Puts shownText() on the clipboard: with a filter set, what the filter lets through.
    Q_INVOKABLE void copyShown() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void filterChanged();
    void countsChanged();

private:
    struct Line {
        JournalEntry entry;
        QString text; // as shown and matched: "2026-12-16 21:30:05  message", or the message
    };
    bool matches(const Line& line) const;

    QList<Line> m_lines;
    QList<qsizetype> m_shown; // positions in m_lines, ascending
    QString m_filter;
};

// How many leading entries of `batch`, the journal's last lines read afresh, are already
// among `held`, the last lines shown. The batch overlaps what is held when its first
// entries are the end of what is held (or all that is held lies inside it); of the
// overlaps, the longest counts, so that a line repeated word for word within the same
// second is taken as one already shown rather than shown twice. No overlap: none held.
qsizetype alreadyHeld(const QList<JournalEntry>& held, const QList<JournalEntry>& batch);

} // namespace kavrel

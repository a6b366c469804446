/*
 * Keeps a log's lines in m_lines and presents the filtered ones as list rows through m_shown,
 * whose ascending positions point into m_lines. append and setFilter are the places that change
 * these lists; both keep them in step and tell the views through the model's begin and end calls.
 * alreadyHeld stands apart: it compares a fresh batch with lines already held, so that a caller
 * can append only what is new.
 */
#include "containers/log_lines.h"

#include "util/formats.h"

#include <QClipboard>
#include <QGuiApplication>

#include <algorithm>

namespace kavrel {

using namespace Qt::StringLiterals;

LogLevel::Value logLevel(int priority) {
    return priority <= 3 ? LogLevel::Error : priority == 4 ? LogLevel::Warning : LogLevel::Normal;
}

LogLines::LogLines(QObject* parent) : QAbstractListModel(parent) {}

bool LogLines::matches(const Line& line) const {
    return m_filter.isEmpty() || line.text.contains(m_filter, Qt::CaseInsensitive);
}

void LogLines::append(const QList<JournalEntry>& entries) {
    if (entries.isEmpty())
        return;
    // A batch larger than maxLines is first cut to its newest lines, so drop never exceeds the
    // number of lines held. With 4990 held and 30 new, drop is 20.
    const auto kept = entries.mid(std::max<qsizetype>(0, entries.size() - maxLines));
    const qsizetype drop = std::max<qsizetype>(0, m_lines.size() + kept.size() - maxLines);
    // Rows go before their lines, while the positions are still valid. With drop 20 and m_shown at
    // 3, 19, 20, 25, lower_bound finds index 2: two rows are removed, then 20 and 25 become 0 and
    // 5.
    if (drop > 0) {
        const qsizetype gone =
            std::lower_bound(m_shown.begin(), m_shown.end(), drop) - m_shown.begin();
        if (gone > 0) {
            beginRemoveRows({}, 0, int(gone) - 1);
            m_shown.remove(0, gone);
            endRemoveRows();
        }
        m_lines.remove(0, drop);
        for (qsizetype& position : m_shown)
            position -= drop;
    }
    QList<qsizetype> added;
    for (const JournalEntry& entry : kept) {
        const QString text = entry.time.isEmpty()
                                 ? entry.message
                                 : logDateTime(entry.time) + u"  "_s + entry.message;
        m_lines.append({entry, text});
        if (matches(m_lines.last()))
            added.append(m_lines.size() - 1);
    }
    // An empty insert would announce a last row before the first. countsChanged goes out either
    // way, as the total can change without a new row.
    if (!added.isEmpty()) {
        beginInsertRows({}, int(m_shown.size()), int(m_shown.size() + added.size()) - 1);
        m_shown.append(added);
        endInsertRows();
    }
    emit countsChanged();
}

QList<JournalEntry> LogLines::lastEntries(qsizetype count) const {
    QList<JournalEntry> entries;
    for (qsizetype i = std::max<qsizetype>(0, m_lines.size() - count); i < m_lines.size(); ++i)
        entries.append(m_lines.at(i).entry);
    return entries;
}

void LogLines::setFilter(const QString& filter) {
    if (filter == m_filter)
        return;
    beginResetModel();
    m_filter = filter;
    m_shown.clear();
    for (qsizetype i = 0; i < m_lines.size(); ++i)
        if (matches(m_lines.at(i)))
            m_shown.append(i);
    endResetModel();
    emit filterChanged();
    emit countsChanged();
}

QString LogLines::countText() const {
    const QString total = m_lines.size() == 1 ? u"1 line"_s : u"%1 lines"_s.arg(m_lines.size());
    return m_filter.isEmpty() ? total : u"%1 of %2"_s.arg(m_shown.size()).arg(total);
}

QString LogLines::shownText() const {
    QStringList texts;
    texts.reserve(m_shown.size());
    for (const qsizetype position : m_shown)
        texts.append(m_lines.at(position).text);
    return texts.join(u'\n');
}

void LogLines::copyShown() const {
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(shownText());
}

int LogLines::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_shown.size());
}

QVariant LogLines::data(const QModelIndex& index, int role) const {
    // Turns away a row out of range or an index with a parent, so both at() calls below stay
    // within their lists.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Line& line = m_lines.at(m_shown.at(index.row()));
    switch (role) {
    case TextRole:
    case Qt::DisplayRole:
        return line.text;
    case LevelRole:
        return int(logLevel(line.entry.priority));
    default:
        return {};
    }
}

QHash<int, QByteArray> LogLines::roleNames() const {
    return {{TextRole, "line"}, {LevelRole, "level"}};
}

qsizetype alreadyHeld(const QList<JournalEntry>& held, const QList<JournalEntry>& batch) {
    // End positions from the last back: the first full overlap found is the longest.
    for (qsizetype end = batch.size() - 1; end >= 0; --end) {
        // With held A, B, C and batch B, C, D: end 2 compares B, C, D with A, B, C and fails; end
        // 1 compares B, C with the last two held and matches, so 2 is returned and only D is new.
        const qsizetype overlap = std::min(end + 1, held.size());
        const bool same = std::equal(batch.begin() + (end + 1 - overlap), batch.begin() + end + 1,
                                     held.end() - overlap);
        // With nothing held the overlap is 0, and std::equal is true for two empty ranges; the
        // size test keeps that from counting as a match.
        if (same && overlap > 0)
            return end + 1;
    }
    return 0;
}

} // namespace kavrel

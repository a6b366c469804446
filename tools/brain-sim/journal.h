#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QRandomGenerator>
#include <QString>

#include <functional>
#include <optional>

namespace kavrel::sim {

// The journals of the simulated units: lines written as time passes (one every 0.5 to 3 s
// per running unit, the same lines for the same seed), cursors that name a line by its
// number, and now and then a vacuum that drops old lines: a cursor of a dropped line is
// no longer valid, as on a real journal.
class Journal {
public:
    struct Entry {
        qint64 number; // counts up per unit from 1, never reused
        QDateTime time;
        int priority; // syslog
        QString message;
    };
    using IsRunning = std::function<bool(const QString& unit)>;

    Journal(quint32 seed, const QStringList& units, IsRunning running);

    bool knows(const QString& unit) const { return m_units.contains(unit); }
    // The unit's last `count` lines, oldest first.
    QList<Entry> last(const QString& unit, int count);
    // The lines after `cursor`, at most `limit`; an empty cursor asks from the first line
    // held. nullopt when the cursor names no line this unit's journal still holds.
    std::optional<QList<Entry>> after(const QString& unit, const QString& cursor, int limit);
    // The cursor after the given lines, or `cursor` itself when there are none.
    QString cursorAfter(const QString& unit, const QList<Entry>& lines,
                        const QString& cursor) const;
    QString cursorOf(const QString& unit, qint64 number) const;
    // As the Brain sends a line's time: local, with its offset and milliseconds
    // (2024-03-05T14:07:31.042+01:00).
    static QString timeText(const QDateTime& time);

    // A line of the unit's own, now (systemd's start and stop messages).
    void write(const QString& unit, int priority, const QString& message);

private:
    struct Unit {
        QList<Entry> lines;
        qint64 written = 0;
        QDateTime next; // when the generator writes its next line
        int untilVacuum = 0;
        QRandomGenerator random;
    };
    void catchUp(const QString& name, Unit& unit);
    void add(Unit& unit, const QDateTime& time, int priority, const QString& message);
    void generate(const QString& name, Unit& unit, const QDateTime& time);

    QHash<QString, Unit> m_units;
    IsRunning m_running;
};

} // namespace kavrel::sim

#pragma once

// Journal files made for the tests and the benchmark: systemd-journal-remote turns the
// journal export format into a journal file, as the machine's journald would have written it.

#include <QByteArray>
#include <QDebug>
#include <QList>
#include <QProcess>
#include <QString>
#include <QtEndian>

#include <cstdint>

namespace kavrel::brain::journal_files {

struct Entry {
    QByteArray unit;            // _SYSTEMD_UNIT: the unit that wrote it
    QByteArray message;         // any bytes; null: the entry has no MESSAGE
    QByteArray priority;        // as written; empty: the entry has none
    QByteArray aboutUnit;       // UNIT: systemd's own line about a unit
    std::uint64_t usec{0};      // wall-clock time; 0: a millisecond after the one before
    QList<QByteArray> fields{}; // more, as NAME=value: who wrote it (_PID, _UID), ...
};

inline const QByteArray bootId = "0123456789abcdef0123456789abcdef";
inline constexpr std::uint64_t firstUsec = 1'700'000'000'042'000; // 2023-11-14T22:13:20.042Z

// Appends to `file` (making it when there is none) through systemd-journal-remote.
[[nodiscard]] inline bool writeJournal(const QString& file, const QList<Entry>& entries) {
    static std::uint64_t written = 0; // the clocks run on across files, as on one machine
    QByteArray exported;
    for (const Entry& e : entries) {
        ++written;
        exported += "__REALTIME_TIMESTAMP=" +
                    QByteArray::number(qulonglong(e.usec ? e.usec : firstUsec + written * 1000)) +
                    "\n__MONOTONIC_TIMESTAMP=" + QByteArray::number(qulonglong(written)) +
                    "\n_BOOT_ID=" + bootId + '\n';
        if (!e.unit.isEmpty())
            exported += "_SYSTEMD_UNIT=" + e.unit + '\n';
        if (!e.aboutUnit.isEmpty())
            exported += "UNIT=" + e.aboutUnit + '\n';
        if (!e.priority.isEmpty())
            exported += "PRIORITY=" + e.priority + '\n';
        for (const QByteArray& field : e.fields)
            exported += field + '\n';
        if (!e.message.isNull()) {
            // The export format's binary form: any bytes, their length before them.
            char length[8];
            qToLittleEndian<quint64>(quint64(e.message.size()), length);
            exported += "MESSAGE\n" + QByteArray(length, 8) + e.message + '\n';
        }
        exported += '\n';
    }
    QProcess remote;
    remote.start(QStringLiteral(KAVREL_JOURNAL_REMOTE),
                 {QStringLiteral("-o"), file, QStringLiteral("-")});
    remote.write(exported);
    remote.closeWriteChannel();
    if (!remote.waitForFinished(30'000) || remote.exitCode() != 0) {
        qWarning().noquote() << "systemd-journal-remote failed:" << remote.readAllStandardError();
        return false;
    }
    return true;
}

} // namespace kavrel::brain::journal_files

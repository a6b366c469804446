#pragma once

#include <QByteArray>
#include <QFile>

namespace kavrel::test {

// A figure of this process from /proc/self/status in bytes ("VmRSS": resident now, "VmHWM":
// the most since the last resetMemoryPeak()); -1 when there is none.
inline qint64 memoryFigure(const QByteArray& field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

inline void resetMemoryPeak() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

} // namespace kavrel::test

#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QPair>
#include <QTemporaryDir>

// A small /proc or /sys tree in a temporary folder: files with their contents, and
// symbolic links ("-> target") where sysfs has them.
class FixtureTree {
public:
    using Entry = QPair<QString, QByteArray>;

    FixtureTree() = default;
    explicit FixtureTree(const QList<Entry>& entries) { add(entries); }

    void add(const QList<Entry>& entries) {
        for (const auto& [path, content] : entries) {
            const QString full = m_dir.filePath(path);
            QDir().mkpath(QFileInfo(full).path());
            if (content.startsWith("-> ")) {
                QFile::link(QString::fromUtf8(content.mid(3)), full);
                continue;
            }
            QFile file(full);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                qFatal("cannot write the fixture %s", qPrintable(full));
            file.write(content);
        }
    }
    QString path(const QString& sub = {}) const {
        return sub.isEmpty() ? m_dir.path() : m_dir.filePath(sub);
    }

private:
    QTemporaryDir m_dir;
};

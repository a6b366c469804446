#include "alerts/last_alert_file.h"

#include "brain_token.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace kavrel {

using namespace Qt::StringLiterals;

namespace {
// An id is a few digits; a larger file is not one of ours.
constexpr qint64 maxFileBytes = 32;
constexpr QFileDevice::Permissions userOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
} // namespace

QString defaultLastAlertFile() {
    const QString token = defaultBrainTokenFile();
    return token.isEmpty() ? QString() : QFileInfo(token).dir().filePath(u"last-alert"_s);
}

std::optional<qint64> readLastAlert(const QString& path) {
    if (path.isEmpty())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray content = file.read(maxFileBytes + 1);
    bool ok = false;
    const qint64 id = content.trimmed().toLongLong(&ok);
    if (content.size() > maxFileBytes || !ok || id < 0)
        return std::nullopt;
    return id;
}

bool writeLastAlert(const QString& path, qint64 id) {
    if (path.isEmpty())
        return false;
    const QDir folder = QFileInfo(path).absoluteDir();
    const QString above = QFileInfo(folder.absolutePath()).absolutePath();
    if (!folder.exists() &&
        !(QDir().mkpath(above) &&
          QDir().mkdir(folder.absolutePath(), userOnly | QFileDevice::ExeOwner))) {
        qWarning("The last alert shown was not kept: no folder %s", qPrintable(folder.path()));
        return false;
    }
    QSaveFile file(path);
    const bool written = file.open(QIODevice::WriteOnly) && file.setPermissions(userOnly) &&
                         file.write(QByteArray::number(id) + '\n') > 0 && file.commit();
    if (!written)
        qWarning("The last alert shown was not kept in %s: %s", qPrintable(path),
                 qPrintable(file.errorString()));
    return written;
}

} // namespace kavrel

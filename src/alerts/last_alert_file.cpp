#include "alerts/last_alert_file.h"

#include "brain_token.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace kavrel {

using namespace Qt::StringLiterals;

namespace {
// An id is a few digits; a larger file is not one of ours.
constexpr qint64 maxFileBytes = 32;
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
    const QString error = writePrivateFile(path, QByteArray::number(id) + '\n');
    if (!error.isEmpty())
        qWarning("The last alert shown was not kept: %s", qPrintable(error));
    return error.isEmpty();
}

} // namespace kavrel

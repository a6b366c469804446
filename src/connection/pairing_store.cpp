#include "connection/pairing_store.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace kavrel {

using namespace Qt::StringLiterals;

namespace {

constexpr auto privateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

QString writePrivate(const QString& path, const QByteArray& content) {
    QSaveFile file(path);
    // The temporary file takes these before a byte is in it, and the old file's looser
    // mode (a copy made by hand, say) is not carried over.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(privateFile) ||
        file.write(content) != content.size() || !file.commit())
        return u"%1: %2"_s.arg(QDir::toNativeSeparators(path), file.errorString());
    return {};
}

} // namespace

QString pinFileBeside(const QString& tokenFile) {
    return tokenFile.isEmpty() ? QString() : QFileInfo(tokenFile).dir().filePath(u"brain-pin"_s);
}

BrainToken readBrainPin(const QString& pinFile) {
    BrainToken pin = readBrainToken(pinFile);
    if (pin.problem == BrainToken::Problem::None)
        pin.value = QByteArray::fromHex(pin.value);
    return pin;
}

QString storePairing(const QString& tokenFile, const QByteArray& pin, const QByteArray& token) {
    if (tokenFile.isEmpty())
        return u"this dashboard has no place for a token"_s;
    const QString folder = QFileInfo(tokenFile).absolutePath();
    if (!QFileInfo::exists(folder)) {
        if (!QDir().mkpath(folder))
            return u"%1: could not be made"_s.arg(QDir::toNativeSeparators(folder));
        QFile::setPermissions(folder, privateFile | QFileDevice::ExeOwner);
    }
    if (QString error = writePrivate(pinFileBeside(tokenFile), pin.toHex()); !error.isEmpty())
        return error;
    return writePrivate(tokenFile, token);
}

} // namespace kavrel

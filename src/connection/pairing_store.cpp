#include "connection/pairing_store.h"

#include <QDir>
#include <QFileInfo>

namespace kavrel {

using namespace Qt::StringLiterals;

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
    if (QString error = writePrivateFile(pinFileBeside(tokenFile), pin.toHex()); !error.isEmpty())
        return error;
    return writePrivateFile(tokenFile, token);
}

} // namespace kavrel

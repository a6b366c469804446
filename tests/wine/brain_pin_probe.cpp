// The Windows build's pin check, driven from Linux (e2e_windows_brain_pin.cpp), which serves
// TLS where schannel under Wine cannot:
//   brain_pin_probe <Brain API base> <url> <pin in hex, or -> <token>
// asks GET <url> as the dashboard asks its Brain PC at that base (paired with the pin, the
// token its credential) and prints the result as one JSON line: the TLS backend, the status,
// the error and the offered key's pin.
#include "brain/brain_api.h"
#include "support/test_env.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslSocket>

#include <cstdio>

using namespace kavrel;
using namespace Qt::StringLiterals;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5) {
        std::fputs("usage: brain_pin_probe <base> <url> <pin hex|-> <token>\n", stderr);
        return 2;
    }
    BrainApi api({args[1]});
    if (args[3] != u"-"_s)
        api.setPin(QByteArray::fromHex(args[3].toLatin1()));
    api.setToken(args[4].toLatin1());
    // Wine's first handshake loads its TLS library: slow on a loaded machine.
    const ApiResult result = test::resultOf(
        api.send(Method::Get, QUrl(args[2]), std::chrono::seconds(30), Answer::Body));
    const QJsonObject out{{u"backend"_s, QSslSocket::activeBackend()},
                          {u"status"_s, result.status},
                          {u"error"_s, result.error},
                          {u"offeredPin"_s, QString::fromLatin1(result.offeredPin.toHex())}};
    std::fputs(QJsonDocument(out).toJson(QJsonDocument::Compact).append('\n').constData(), stdout);
    return 0;
}

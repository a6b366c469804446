// kavrel-release pack <dir> <out.zip> --key <ed25519-private.pem> --version X.Y.Z
//
// Packs <dir> into the release ZIP and writes <out.zip>.sig, the signed statement that
// this ZIP is release X.Y.Z of the application (see README.md for its form), which the
// application checks before unpacking.

#include "release_packing.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

int fail(const QString& why) {
    std::fprintf(stderr, "kavrel-release: %s\n", qPrintable(why));
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption key(u"key"_s, u"Ed25519 private key in PEM form."_s, u"pem"_s);
    const QCommandLineOption version(
        u"version"_s, u"The release's version, as its tag without the v."_s, u"X.Y.Z"_s);
    parser.addOptions({key, version});
    parser.addPositionalArgument(u"pack"_s, u"The one command."_s);
    parser.process(app);
    const QStringList args = parser.positionalArguments();
    if (args.size() != 3 || args[0] != u"pack"_s || !parser.isSet(key) || !parser.isSet(version)) {
        std::fprintf(stderr,
                     "usage: kavrel-release pack <dir> <out.zip> --key <ed25519-private.pem> "
                     "--version X.Y.Z\n");
        return 2;
    }
    const QString& zipPath = args[2];

    QFile keyFile(parser.value(key));
    if (!keyFile.open(QIODevice::ReadOnly))
        return fail(u"Cannot read %1: %2"_s.arg(keyFile.fileName(), keyFile.errorString()));
    if (QString error = kavrel::release::packDirectory(args[1], zipPath); !error.isEmpty())
        return fail(error);
    QString error;
    const QByteArray signature =
        kavrel::release::signRelease(zipPath, parser.value(version), keyFile.readAll(), &error);
    if (signature.isEmpty())
        return fail(error);

    QSaveFile out(zipPath + u".sig"_s);
    if (!out.open(QIODevice::WriteOnly) || out.write(signature) != signature.size() ||
        !out.commit())
        return fail(u"Cannot write %1: %2"_s.arg(out.fileName(), out.errorString()));
    std::printf("%s\n%s.sig\n", qPrintable(zipPath), qPrintable(zipPath));
    return 0;
}

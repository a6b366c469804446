// kavrel-release pack <dir> <out.zip> --key <ed25519-private.pem>
//
// Packs <dir> into the release ZIP and writes <out.zip>.sig, the raw 64-byte Ed25519
// signature of the ZIP's bytes, which the application checks before unpacking.

#include "release_packing.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <QStringList>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

int fail(const QString& why) {
    std::fprintf(stderr, "kavrel-release: %s\n", qPrintable(why));
    return 1;
}

QByteArray readAll(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        *error = u"Cannot read %1: %2"_s.arg(path, file.errorString());
    return file.readAll();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() != 5 || args[0] != u"pack"_s || args[3] != u"--key"_s) {
        std::fprintf(stderr,
                     "usage: kavrel-release pack <dir> <out.zip> --key <ed25519-private.pem>\n");
        return 2;
    }
    const QString& dir = args[1];
    const QString& zipPath = args[2];

    if (QString error = kavrel::release::packDirectory(dir, zipPath); !error.isEmpty())
        return fail(error);
    QString error;
    const QByteArray zip = readAll(zipPath, &error);
    const QByteArray key = readAll(args[4], &error);
    if (!error.isEmpty())
        return fail(error);
    const QByteArray signature = kavrel::release::signEd25519(zip, key);
    if (signature.isEmpty())
        return fail(u"%1 is not an Ed25519 private key in PEM form"_s.arg(args[4]));

    QSaveFile out(zipPath + u".sig"_s);
    if (!out.open(QIODevice::WriteOnly) || out.write(signature) != signature.size() ||
        !out.commit())
        return fail(u"Cannot write %1: %2"_s.arg(out.fileName(), out.errorString()));
    std::printf("%s\n%s.sig\n", qPrintable(zipPath), qPrintable(zipPath));
    return 0;
}

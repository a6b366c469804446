#include "release_packing.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

#include <memory>

namespace kavrel::release {

using namespace Qt::StringLiterals;

QString packDirectory(const QString& dir, const QString& zipPath) {
    const QDir root(QDir(dir).absolutePath());
    if (!root.exists())
        return u"No directory %1"_s.arg(dir);
    QStringList names;
    QDirIterator it(root.path(),
                    QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        names.append(root.relativeFilePath(it.next()));
    names.sort();

    QuaZip zip(zipPath);
    zip.setUtf8Enabled(true);
    if (!zip.open(QuaZip::mdCreate))
        return u"Cannot create %1 (ZIP error %2)"_s.arg(zipPath).arg(zip.getZipError());
    for (const QString& name : names) {
        const QString path = root.filePath(name);
        const bool isDir = QFileInfo(path).isDir();
        QFile in(path);
        if (!isDir && !in.open(QIODevice::ReadOnly))
            return u"Cannot read %1: %2"_s.arg(path, in.errorString());
        QuaZipFile out(&zip);
        if (!out.open(QIODevice::WriteOnly, QuaZipNewInfo(isDir ? name + u'/' : name, path)) ||
            (!isDir && out.write(in.readAll()) != in.size()))
            return u"Cannot pack %1 (ZIP error %2)"_s.arg(name).arg(out.getZipError());
        out.close();
    }
    zip.close();
    if (zip.getZipError() != UNZ_OK)
        return u"Cannot finish %1 (ZIP error %2)"_s.arg(zipPath).arg(zip.getZipError());
    return {};
}

QByteArray signEd25519(const QByteArray& bytes, const QByteArray& privateKeyPem) {
    const std::unique_ptr<BIO, decltype(&BIO_free)> pem(
        BIO_new_mem_buf(privateKeyPem.constData(), int(privateKeyPem.size())), &BIO_free);
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        pem ? PEM_read_bio_PrivateKey(pem.get(), nullptr, nullptr, nullptr) : nullptr,
        &EVP_PKEY_free);
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                          &EVP_MD_CTX_free);
    QByteArray signature(64, '\0');
    size_t length = size_t(signature.size());
    const bool signedOk =
        key && context && EVP_PKEY_get_id(key.get()) == EVP_PKEY_ED25519 &&
        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(bytes.constData()),
                       size_t(bytes.size())) == 1 &&
        length == 64;
    return signedOk ? signature : QByteArray();
}

} // namespace kavrel::release

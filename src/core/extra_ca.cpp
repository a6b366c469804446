#include "core/extra_ca.h"

#include <QFile>
#include <QHostAddress>

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <memory>

namespace kavrel {

namespace {

// A CA file is a few certificates; a much larger one is not read.
constexpr qint64 maxCaFileBytes = 1024 * 1024;

template <typename T, void (*Free)(T*)> struct Deleter {
    void operator()(T* object) const { Free(object); }
};
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE, X509_STORE_free>>;
using StoreContextPtr =
    std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX, X509_STORE_CTX_free>>;
void freeCertificates(STACK_OF(X509) * stack) {
    sk_X509_pop_free(stack, X509_free);
}
using StackPtr = std::unique_ptr<STACK_OF(X509), Deleter<STACK_OF(X509), freeCertificates>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

X509Ptr fromDer(const QByteArray& der) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.constData());
    return X509Ptr(d2i_X509(nullptr, &bytes, long(der.size())));
}

// The CA file's certificates in a store of their own: nothing of the system's.
StorePtr storeOf(const QString& caFile) {
    QFile file(caFile);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    const QByteArray pem = file.read(maxCaFileBytes + 1);
    if (pem.size() > maxCaFileBytes)
        return nullptr;
    StorePtr store(X509_STORE_new());
    BioPtr bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    if (!store || !bio)
        return nullptr;
    int added = 0;
    while (X509Ptr certificate{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)}) {
        if (X509_STORE_add_cert(store.get(), certificate.get()) != 1)
            return nullptr;
        ++added;
    }
    return added > 0 ? std::move(store) : nullptr;
}

} // namespace

bool chainLeadsTo(const QList<QSslCertificate>& chain, const QString& host, const QString& caFile) {
    if (chain.isEmpty() || host.isEmpty())
        return false;
    StorePtr store = storeOf(caFile);
    X509Ptr leaf = fromDer(chain.first().toDer());
    StackPtr sent(sk_X509_new_null());
    StoreContextPtr context(X509_STORE_CTX_new());
    if (!store || !leaf || !sent || !context)
        return false;
    for (qsizetype i = 1; i < chain.size(); ++i) {
        X509Ptr certificate = fromDer(chain.at(i).toDer());
        if (!certificate || !sk_X509_push(sent.get(), certificate.get()))
            return false;
        certificate.release(); // the stack holds it now
    }
    if (X509_STORE_CTX_init(context.get(), store.get(), leaf.get(), sent.get()) != 1)
        return false;
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context.get());
    X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
    const QByteArray name = host.toUtf8();
    const bool address = !QHostAddress(host).isNull();
    const int named =
        address ? X509_VERIFY_PARAM_set1_ip_asc(param, name.constData())
                : X509_VERIFY_PARAM_set1_host(param, name.constData(), size_t(name.size()));
    return named == 1 && X509_verify_cert(context.get()) == 1;
}

bool onlyUntrustedRoot(const QList<QSslError>& errors) {
    return !errors.isEmpty() && std::all_of(errors.begin(), errors.end(), [](const QSslError& e) {
        switch (e.error()) {
        case QSslError::UnableToGetIssuerCertificate:
        case QSslError::UnableToGetLocalIssuerCertificate:
        case QSslError::UnableToVerifyFirstCertificate:
        case QSslError::SelfSignedCertificateInChain:
        case QSslError::CertificateUntrusted:
            return true;
        default:
            return false;
        }
    });
}

} // namespace kavrel

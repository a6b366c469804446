#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslError>
#include <QString>

namespace kavrel {

// Whether a server's `chain` (its own certificate first, then what it sent along) leads to
// a certificate of `caFile` (PEM, a resource path too) and holds for `host` (a name or an
// address) now, as a TLS server's: checked by OpenSSL's libcrypto, whatever the TLS backend.
// Windows' backend (schannel) builds chains from the system's store and may not reach the
// one extra CA of the built-in settings; the errors it then reports are judged here.
bool chainLeadsTo(const QList<QSslCertificate>& chain, const QString& host, const QString& caFile);

// Whether every one of `errors` says only that the chain reached no trusted root, so that a
// chain that leads to the extra CA answers all of them; anything else (a name, a date, a
// revocation) is never overruled.
bool onlyUntrustedRoot(const QList<QSslError>& errors);

} // namespace kavrel

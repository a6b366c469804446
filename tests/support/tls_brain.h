#pragma once

// Brain PCs behind TLS with keys made on the spot: the simulator with a key of its own (a
// server of a given key and certificate: tls_server.h).
#include "brain_pairing.h"
#include "brain_sim.h"
#include "release_feed.h"
#include "tls_server.h"

namespace kavrel::test {

// The simulator behind TLS with a key of its own, asking for `token`; `requests` counts what
// reached its Brain API through TLS.
struct TlsBrainPc {
    explicit TlsBrainPc(const QByteArray& wanted, quint16 port = 0)
        : token(wanted), sim(options(wanted)),
          front((sim::addAllRoutes(sim), sim.apiPort()), serverTls(key.get(), certificate), port) {
        sim.observe([this](const fixture::Request&, const fixture::Reply&) { ++requests; });
    }
    static sim::BrainSim::Options options(const QByteArray& wanted) {
        sim::BrainSim::Options o = sim::BrainSim::Options::systemPorts();
        o.quiet = true;
        o.token = wanted;
        return o;
    }
    QByteArray pin() const { return publicKeyPin(certificate); }
    QString code() const { return codeWith(token); }
    QString codeWith(const QByteArray& someToken) const {
        return BrainPairing::format({QStringLiteral("brain-pc"), pin(), someToken});
    }
    // The address a dashboard is built with: plain, as a Brain without TLS is reached.
    QString plainBase() const { return QStringLiteral("http://127.0.0.1:%1").arg(front.port()); }

    Key key = newKey();
    QByteArray certificate = selfSignedCertificate(key.get(), "brain-pc", 0, 3650);
    QByteArray token;
    sim::BrainSim sim;
    sim::TlsFront front;
    int requests = 0;
};

} // namespace kavrel::test

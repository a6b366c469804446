#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTcpServer>

namespace kavrel::test {

// An Ed25519 key pair made at run time: the private half in PEM form, the public half as
// the 64 hex digits the application is built with.
struct KeyPair {
    QByteArray privatePem;
    QString publicHex;
};
KeyPair makeKey();

// The signature file of `zip` as release `version`.
QByteArray signatureFor(const QByteArray& zip, const QString& version, const QByteArray& keyPem);

// How the release server answers one path.
struct Download {
    int status = 200;
    QByteArray body;
    bool chunked = false;         // no declared length: the body comes in chunks
    bool cutHalfway = false;      // declares the whole length, sends half, closes
    bool stallHalfway = false;    // declares the whole length, sends half, then nothing
    bool hang = false;            // reads the request, never answers
    bool closeUnanswered = false; // reads the request, closes without an answer
    bool endless = false;         // after the body, bytes for as long as the client reads
    qint64 declared = -1;         // the Content-Length sent; -1: the body's size
    QByteArray location;          // sent as a Location header

    static Download ok(const QByteArray& body) {
        return with([&](Download& d) { d.body = body; });
    }
    static Download withStatus(int code, const QByteArray& body = {}) {
        return with([&](Download& d) {
            d.status = code;
            d.body = body;
        });
    }
    static Download chunks(const QByteArray& body) {
        return with([&](Download& d) {
            d.body = body;
            d.chunked = true;
        });
    }
    static Download cut(const QByteArray& body) {
        return with([&](Download& d) {
            d.body = body;
            d.cutHalfway = true;
        });
    }
    static Download stalled(const QByteArray& body) {
        return with([&](Download& d) {
            d.body = body;
            d.stallHalfway = true;
        });
    }
    // Declares `length` bytes, then sends `body` and, if `endless`, bytes without end.
    static Download declaring(qint64 length, const QByteArray& body, bool endless = false) {
        return with([&](Download& d) {
            d.declared = length;
            d.body = body;
            d.endless = endless;
        });
    }
    // No declared length: chunks without end.
    static Download endlessChunks() {
        return with([](Download& d) {
            d.chunked = true;
            d.endless = true;
        });
    }
    static Download hanging() {
        return with([](Download& d) { d.hang = true; });
    }
    static Download closing() {
        return with([](Download& d) { d.closeUnanswered = true; });
    }
    static Download redirect(const QByteArray& to) {
        return with([&](Download& d) {
            d.status = 302;
            d.location = to;
        });
    }

private:
    template <typename Change> static Download with(Change change) {
        Download d;
        change(d);
        return d;
    }
};

// A raw HTTP/1.1 server on 127.0.0.1 with a port chosen by the system, for the wire-level
// shapes of a release download. One request per connection; unknown paths get 404.
class UpdateFixture : public QObject {
public:
    UpdateFixture();

    QByteArray url(const QByteArray& path) const;
    void serve(const QByteArray& path, Download download) { m_routes.insert(path, download); }
    // A chain of `hops` redirects from `from` ending at `to`.
    void redirectChain(const QByteArray& from, int hops, const QByteArray& to);
    int hits(const QByteArray& path) const { return m_hits.value(path); }
    int connections() const { return m_connections; }

private:
    void answer(QTcpSocket* socket);
    // Keeps about a megabyte queued on `socket` until the client goes; `chunked` frames it.
    static void sendWithoutEnd(QTcpSocket* socket, bool chunked);

    QTcpServer m_server;
    QHash<QByteArray, Download> m_routes;
    QHash<QByteArray, int> m_hits;
    int m_connections = 0;
};

} // namespace kavrel::test

#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QTcpServer>

namespace kavrel::test {

// How the release server answers one path.
struct Download {
    int status = 200;
    QByteArray body;
    bool chunked = false;    // no declared length: the body comes in chunks
    bool cutHalfway = false; // declares the whole length, sends half, closes
    bool hang = false;       // reads the request, never answers
    QByteArray location;     // sent as a Location header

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
    static Download hanging() {
        return with([](Download& d) { d.hang = true; });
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

private:
    void answer(QTcpSocket* socket);

    QTcpServer m_server;
    QHash<QByteArray, Download> m_routes;
    QHash<QByteArray, int> m_hits;
};

} // namespace kavrel::test

// Peak memory of the release download: UpdateService::downloadUpdate fetches a release of
// 500 MB (by default; the first argument gives megabytes) from a server on 127.0.0.1 that
// makes the bytes as the client takes them, so only the client's memory grows with the
// download. Prints the resident memory before (idle, after a small warm-up download), the
// peak during the download (VmHWM, reset just before it) and the difference.
#include "support/process_memory.h"
#include "updates/update_service.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <cstdio>

using namespace kavrel;
using namespace kavrel::test;
using namespace Qt::StringLiterals;

namespace {

double mib(qint64 bytes) {
    return double(bytes) / 1024 / 1024;
}

// Answers every request with `size` bytes under a declared length, written as the socket
// drains so that the server holds at most about a megabyte.
class GeneratingServer : public QObject {
public:
    explicit GeneratingServer(qint64 size) : m_size(size) {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                serve(socket);
        });
    }
    QString url() const { return u"http://127.0.0.1:%1/release.zip"_s.arg(m_server.serverPort()); }

private:
    void serve(QTcpSocket* socket) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        auto left = std::make_shared<qint64>(m_size);
        const auto fill = [socket, left] {
            static const QByteArray piece(64 * 1024, 'r');
            while (*left > 0 && socket->bytesToWrite() < 1024 * 1024) {
                const qint64 n = std::min<qint64>(*left, piece.size());
                socket->write(piece.constData(), n);
                *left -= n;
            }
            if (*left == 0 && socket->bytesToWrite() == 0)
                socket->disconnectFromHost();
        };
        connect(socket, &QTcpSocket::readyRead, socket, [socket, this, fill] {
            if (!socket->readAll().contains("\r\n\r\n") || socket->property("answered").toBool())
                return;
            socket->setProperty("answered", true);
            socket->write("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " +
                          QByteArray::number(m_size) + "\r\n\r\n");
            connect(socket, &QTcpSocket::bytesWritten, socket, fill);
            fill();
        });
    }

    QTcpServer m_server;
    qint64 m_size;
};

qint64 download(const UpdateEnvironment& env, qint64 size) {
    GeneratingServer server(size);
    UpdateService service(env);
    const std::optional<QString> path = QCoro::waitFor(service.downloadUpdate(server.url()));
    return path ? QFileInfo(*path).size() : -1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const qint64 megabytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 500;
    const qint64 size = megabytes * 1000 * 1000;

    QTemporaryDir base;
    UpdateEnvironment env;
    env.tempDir = base.path();
    env.shell = UpdateEnvironment::Shell::Posix;

    if (download(env, 4096) != 4096) {
        std::fprintf(stderr, "warm-up download failed\n");
        return 1;
    }
    const qint64 idle = memoryFigure("VmRSS");
    resetMemoryPeak();
    QElapsedTimer clock;
    clock.start();
    const qint64 got = download(env, size);
    const qint64 elapsed = clock.elapsed();
    const qint64 peak = memoryFigure("VmHWM");
    if (got != size) {
        std::fprintf(stderr, "download gave %lld bytes of %lld\n", got, size);
        return 1;
    }
    std::printf("download of %lld bytes (%.0f MiB) in %.1f s\n", size, mib(size), elapsed / 1000.0);
    std::printf("RSS idle:             %.1f MiB\n", mib(idle));
    std::printf("RSS peak during it:   %.1f MiB\n", mib(peak));
    std::printf("peak above idle:      %.1f MiB (goal: within about 50 MiB)\n", mib(peak - idle));
    return peak - idle <= 50 * 1024 * 1024 ? 0 : 2;
}

#pragma once

// Raw HTTP/1.1 exchanges with the service over real sockets on loopback, from the client
// address a test chooses (any of 127.0.0.0/8 is this machine's own).
#include <QElapsedTimer>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpSocket>

inline QTcpSocket* connectFrom(const QHostAddress& from, quint16 port, QObject* parent) {
    auto* socket = new QTcpSocket(parent);
    if (!socket->bind(from, 0))
        qFatal("cannot bind a client socket to %s", qPrintable(from.toString()));
    socket->connectToHost(QHostAddress::LocalHost, port);
    if (!socket->waitForConnected(2000))
        qFatal("no connection to the server");
    return socket;
}

inline QTcpSocket* connectTo(quint16 port, QObject* parent) {
    return connectFrom(QHostAddress::LocalHost, port, parent);
}

// Everything the server sends until it closes the connection (or the time is up: then
// the socket is still connected).
inline QByteArray readToClose(QTcpSocket* socket, int timeoutMs = 3000) {
    QElapsedTimer clock;
    clock.start();
    QByteArray all;
    while (socket->state() == QAbstractSocket::ConnectedState && clock.elapsed() < timeoutMs) {
        socket->waitForReadyRead(50);
        all += socket->readAll();
    }
    return all + socket->readAll();
}

inline QByteArray exchange(quint16 port, const QByteArray& request,
                           const QHostAddress& from = QHostAddress::LocalHost) {
    QObject owner;
    QTcpSocket* socket = connectFrom(from, port, &owner);
    socket->write(request);
    socket->flush();
    return readToClose(socket);
}

inline int statusOf(const QByteArray& response) {
    static const QRegularExpression line(QStringLiteral("^HTTP/1\\.1 (\\d{3}) "));
    const auto match = line.match(QString::fromLatin1(response.left(40)));
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

inline QByteArray get(const QByteArray& target, const QByteArray& method = "GET") {
    return method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

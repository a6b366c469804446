#pragma once

#include "brain_sim.h"

#include <QByteArray>
#include <QTcpSocket>
#include <QTest>

namespace kavrel::test {

// The whole simulated Brain API, quiet, on ports of the system's choosing: what a view test
// connects a dashboard to over real HTTP.
struct QuietSimulator {
    static sim::BrainSim::Options options() {
        sim::BrainSim::Options o = sim::BrainSim::Options::systemPorts();
        o.quiet = true;
        return o;
    }
    sim::BrainSim brain{options()};
    const QString url =
        (sim::addAllRoutes(brain), u"http://127.0.0.1:"_qs + QString::number(brain.apiPort()));
};

// Posts `body` to the simulator's control port, as a demo's curl would; the answer's body,
// empty when none came.
inline QByteArray postControl(sim::BrainSim& brain, const QByteArray& path,
                              const QByteArray& body = "{}") {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), brain.controlPort());
    if (!socket.waitForConnected(2000))
        return {};
    socket.write("POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                 "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    QByteArray answer;
    // The simulator answers on this thread's event loop: wait by running it.
    const bool closed = QTest::qWaitFor(
        [&] {
            answer += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        5000);
    answer += socket.readAll();
    const qsizetype head = answer.indexOf("\r\n\r\n");
    return !closed || head < 0 ? QByteArray() : answer.mid(head + 4);
}

} // namespace kavrel::test

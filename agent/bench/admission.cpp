// The dashboard's health checks (with the token) while allowed neighbours hold the service's
// connection places: 8 addresses of 127.0.0.0/8, 8 connections each, idle or trickling a
// head that never ends, each opened again as soon as the service closes it. The real server
// on 127.0.0.1 over the test fixture's readings. Prints Markdown table rows. Not a test.
#include "agent_fixture.h"
#include "holding_peers.h"
#include "http_exchange.h"
#include "http_server.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <optional>

using namespace kavrel::brain;

namespace {

const QByteArray token = "0123456789abcdef0123456789abcdef";

// `seconds` of health checks, one every 50 ms from 127.0.0.1, against `port`, with
// `peers` (or none) holding places meanwhile.
void run(const char* what, quint16 port, int seconds, std::optional<HoldingPeers::Pace> pace) {
    QList<QHostAddress> sources;
    for (quint32 i = 2; i <= 9; ++i)
        sources << QHostAddress(0x7f000000 + i);
    std::optional<HoldingPeers> peers;
    if (pace)
        peers.emplace(sources, 8, *pace, port);
    QThread::msleep(500); // the places taken, the reopening under way
    const long openedBefore = peers ? peers->opened() : 0;
    QList<double> ms;
    int answered = 0;
    QElapsedTimer span;
    span.start();
    while (span.elapsed() < seconds * 1000) {
        QElapsedTimer clock;
        clock.start();
        const int status = statusOf(
            exchange(port, "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                               token + "\r\n\r\n"));
        const double took = double(clock.nsecsElapsed()) / 1e6;
        ms.append(took);
        answered += status == 200 && took < 1000 ? 1 : 0;
        QThread::msleep(50);
    }
    const double opened =
        peers ? double(peers->opened() - openedBefore) / (double(span.elapsed()) / 1000) : 0;
    std::sort(ms.begin(), ms.end());
    std::printf("| %s | %d of %lld | %.2f ms | %.2f ms | %.2f ms | %.0f | %s |\n", what, answered,
                qlonglong(ms.size()), ms[ms.size() / 2], ms[ms.size() * 99 / 100], ms.last(),
                opened, answered == ms.size() ? "met" : "missed");
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The refusals, thousands of them, are the service's business, not the table's.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    AgentFixture fixture(30);
    AgentServer server({}, {QHostAddress::parseSubnet(QStringLiteral("127.0.0.0/8"))},
                       {&fixture.reads}, RequestRules{token, {}});
    const auto bound = server.start(QHostAddress::LocalHost, 0);
    if (!std::holds_alternative<quint16>(bound))
        return 1;
    const quint16 port = std::get<quint16>(bound);
    std::printf("| Neighbours | Health checks answered 200 within 1 s | Median | 99th "
                "percentile | Worst | Neighbours' connections opened per second | Goal: all "
                "within 1 s |\n|---|---|---|---|---|---|---|\n");
    run("none", port, seconds, std::nullopt);
    run("8 addresses × 8 idle, reopened as closed", port, seconds, HoldingPeers::Pace::Idle);
    run("8 addresses × 8 trickling, reopened as closed", port, seconds,
        HoldingPeers::Pace::Trickle);
    return 0;
}

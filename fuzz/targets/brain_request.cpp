// kavrel-brain's request path: raw bytes of one connection through the HTTP parser, the
// request's target, the allow list, the rules every request meets (Host, a browser's marks,
// bodies) and the read routes (history range, events limit).
#include "fuzz_support.h"
#include "history_store.h"
#include "http_server.h"
#include "insights.h"
#include "live_metrics.h"
#include "read_routes.h"

#include <QCoreApplication>
#include <QDir>

#include <chrono>

using namespace kavrel::brain;

namespace {

struct Service {
    Service()
        : history({QDir::temp().filePath(
              QStringLiteral("kavrel-fuzz-brain-%1.db").arg(QCoreApplication::applicationPid()))}),
          insights(history, 90, std::chrono::seconds(60)), reads(live, history, insights, 90),
          server(ServerLimits{}, {QHostAddress::parseSubnet(QStringLiteral("127.0.0.0/8"))},
                 {&reads}) {
        history.open();
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        for (int i = 0; i < 5; ++i)
            history.append({now - i * 60, 95.0 - i * 5, 70, 40, std::nullopt, std::nullopt,
                            QStringLiteral("x")});
    }
    LatestReading live;
    HistoryStore history;
    Insights insights;
    ReadRoutes reads;
    AgentServer server;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Service service;
    const QByteArray input = kavrel::fuzz::bytesOf(data, size);
    // The first byte picks the client: allowed or not.
    const QHostAddress client(size > 0 && data[0] & 1 ? QStringLiteral("127.0.0.1")
                                                      : QStringLiteral("192.0.2.7"));
    const QByteArray answer = service.server.answer(input, client);
    if (answer.isEmpty())
        return 0; // the parser had nothing to answer (no request line at all)
    KAVREL_FUZZ_EXPECT(answer.startsWith("HTTP/1.1 "));
    const int status = answer.mid(9, 3).toInt();
    // Every request ends in a status the routes or the limits chose, never in a failure of the
    // service.
    KAVREL_FUZZ_EXPECT(status >= 200 && status < 500);
    return 0;
}

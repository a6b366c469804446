// How fast kavrel-brain answers a service's journal: 1,000 lines of one unit out of a journal
// of 10,000 entries of three, at the route and through the HTTP server on loopback, and the
// poll that finds nothing new. Prints Markdown table rows. Not a test.
#include "control/control_routes.h"
#include "http_server.h"
#include "journal_files.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace kavrel::brain;
using namespace kavrel::brain::journal_files;

namespace {

constexpr int rounds = 50;

// Lines as three services write them: an access log, a model server, a database.
QList<Entry> realisticEntries() {
    // The three units take turns, so nginx has 3,334 of the entries and the others 3,333 each. Any
    // 1,000 successive nginx lines span 2,998 entries, which makes a reader pass over two foreign
    // entries for each one it returns.
    QList<Entry> entries;
    for (int i = 0; i < 10'000; ++i) {
        const QByteArray n = QByteArray::number(i);
        switch (i % 3) {
        case 0:
            entries.append({"nginx.service",
                            "192.168.1.20 - - [14/Nov/2023:22:13:20 +0000] \"GET /api/items/" + n +
                                "?page=2 HTTP/1.1\" 200 5123 \"-\" \"Mozilla/5.0 (X11; Linux "
                                "x86_64) AppleWebKit/537.36\"",
                            "6",
                            {},
                            0});
            break;
        case 1:
            // One ollama entry in ten (i = 1, 31, 61...) carries "4" instead of "6", so the values
            // are not all alike.
            entries.append({"ollama.service",
                            "[GIN] 2023/11/14 - 22:13:20 | 200 |  1.20" + n +
                                "s |   192.168.1.20 | POST \"/api/generate\"",
                            i % 30 == 1 ? "4" : "6",
                            {},
                            0});
            break;
        default:
            entries.append({"postgresql.service",
                            "LOG:  checkpoint complete: wrote " + n +
                                " buffers (0.1%); 0 WAL file(s) added, 0 removed, 1 recycled",
                            "6",
                            {},
                            0});
        }
    }
    return entries;
}

// Times are in milliseconds; `bytes` is the size of the last round's answer.
struct Timing {
    double median;
    double worst;
    qsizetype bytes;
};

// The clock covers the whole call, including building the returned bytes. No round is dropped as a
// warm-up, so a slow first one can show up as the worst.
Timing measure(const std::function<QByteArray()>& run) {
    QList<double> ms;
    qsizetype bytes = 0;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer clock;
        clock.start();
        bytes = run().size();
        ms.append(double(clock.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    return {ms[rounds / 2], ms.last(), bytes};
}

// The goal is held against the median alone: 19 ms median with 35 ms worst meets a goal of 20. A
// goalMs of 0 marks a row without a goal and prints a dash.
void row(const char* what, const Timing& t, const char* goal, double goalMs) {
    std::printf("| %s | %.2f ms median, %.2f ms worst of %d (%lld bytes) | %s | %s |\n", what,
                t.median, t.worst, rounds, static_cast<long long>(t.bytes), goal,
                goalMs <= 0 ? "—" : (t.median <= goalMs ? "met" : "missed"));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!writeJournal(dir.filePath(QStringLiteral("system.journal")), realisticEntries()))
        return 1;
    ControlConfig config;
    config.services = {QStringLiteral("nginx"), QStringLiteral("ollama"),
                       QStringLiteral("postgresql")};
    // No bus connection was opened under this name, so the object is a disconnected one and the
    // run does not touch the system bus. The logs come from the temporary directory.
    ControlRoutes routes(config, QDBusConnection(QStringLiteral("kavrel-bench-closed")), {},
                         dir.path());
    const auto get = [&](const QString& query) {
        const AgentRequest request{"GET", QStringLiteral("/services/nginx/logs"), QUrlQuery(query),
                                   QHostAddress::LocalHost};
        return routes.handle(request).value().body;
    };

    row("1,000 lines of a unit (route)", measure([&] { return get(QStringLiteral("lines=1000")); }),
        "≤ 20 ms", 20);
    const QByteArray last = get(QStringLiteral("lines=1"));
    // The 10 skipped characters are "cursor":" with its quotes, and the 2 chopped ones are the
    // closing quote and brace. This works only while the cursor is the last member of the answer.
    const QString cursor =
        QString::fromUtf8(last.mid(last.indexOf("\"cursor\":\"") + 10).chopped(2));
    // Encoded, so that a "=", "&" or ";" inside the cursor stays part of the value.
    const QString poll =
        QStringLiteral("after=") + QString::fromLatin1(QUrl::toPercentEncoding(cursor));
    // The cursor belongs to the last entry and nothing writes to the journal meanwhile, so each
    // round finds nothing after it.
    row("a poll with nothing new (route)", measure([&] { return get(poll); }), "—", 0);

    ServerLimits limits;
    AgentServer server(limits, {QHostAddress::parseSubnet(QStringLiteral("127.0.0.0/8"))},
                       {&routes});
    // Port 0 lets the system pick a free one, which is read back from the result below.
    const auto bound = server.start(QHostAddress::LocalHost, 0);
    if (!std::holds_alternative<quint16>(bound))
        return 1;
    const quint16 port = std::get<quint16>(bound);
    // Every round opens its own connection, so connecting is part of the time and the headers are
    // part of the size. The loop reads until the server closes; the last readAll takes what
    // arrived together with the close. This thread runs no event loop meanwhile, so the server
    // must not depend on it to answer.
    row("1,000 lines of a unit (HTTP on loopback)", measure([&] {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, port);
            socket.waitForConnected(5000);
            socket.write("GET /services/nginx/logs?lines=1000 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            QByteArray all;
            while (socket.state() == QAbstractSocket::ConnectedState &&
                   socket.waitForReadyRead(5000))
                all += socket.readAll();
            return all + socket.readAll();
        }),
        "≤ 20 ms", 20);
    return 0;
}

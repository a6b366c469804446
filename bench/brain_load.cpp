// What kavrel-brain costs while the real dashboard polls it with the system monitor open,
// and how fast it answers a week of history. Prints Markdown table rows.
// Not a test: bench/brain-agent.sh runs it under Xvfb and puts the rows in BENCHMARKS.md.
#include "brain_process.h"
#include "dashboard/admin_dashboard_state.h"
#include "history_store.h"
#include "http_exchange.h"
#include "insights.h"
#include "live_metrics.h"
#include "monitor/history.h"
#include "read_routes.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <unistd.h>

#include <algorithm>
#include <cstdio>

using namespace kavrel;

namespace {

// user + system jiffies of a process
qint64 cpuTicks(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.value(11).toLongLong() + fields.value(12).toLongLong();
}

qint64 statusKb(qint64 pid, const QByteArray& key) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key + ':'))
            return line.simplified().split(' ').value(1).toLongLong();
    }
    return -1;
}

// A week of one-a-minute samples ending now, written as a week of running would have.
void fillWeek(const QString& path) {
    brain::HistoryStore store({path});
    if (store.open())
        qFatal("cannot create the history");
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fill"));
    db.setDatabaseName(path);
    db.open();
    db.transaction();
    QSqlQuery insert(db);
    // By name: the collectors' columns follow these, and are left empty.
    insert.prepare(QStringLiteral("INSERT INTO samples (time, cpu, cpu_temp, ram, gpu_temp, "
                                  "gpu_usage, top_process) VALUES (?, ?, ?, ?, ?, ?, ?)"));
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    for (int i = brain::HistoryStore::weekOfMinutes - 1; i >= 0; --i) {
        const bool busy = i % 240 < 6;
        for (const QVariant& value :
             {QVariant(now - i * 60), QVariant(busy ? 94.0 : 15.0 + i % 20), QVariant(45.0 + i % 9),
              QVariant(40.0 + i % 5), QVariant(38.0), QVariant(5.0), QVariant("python3")})
            insert.addBindValue(value);
        insert.exec();
    }
    db.commit();
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? QByteArray(argv[1]).toInt() : 60;
    BrainProcess brain;
    fillWeek(brain.historyPath());
    if (!brain.start("allow = 127.0.0.1\n"))
        qFatal("kavrel-brain did not start: %s", brain.log.constData());
    DashboardOn dashboard(brain.url());
    if (!dashboard.connect())
        qFatal("the dashboard did not connect");
    QTest::qWait(10000); // settle: first reads, history, charts
    std::fprintf(stderr, "connected; measuring for %d s\n", seconds);

    const qint64 pid = brain.pid();
    const qint64 ticksBefore = cpuTicks(pid);
    QElapsedTimer clock;
    clock.start();
    QTest::qWait(seconds * 1000);
    const double cpuPercent = 100.0 * double(cpuTicks(pid) - ticksBefore) /
                              double(sysconf(_SC_CLK_TCK)) / (double(clock.elapsed()) / 1000.0);
    const qint64 rssKb = statusKb(pid, "VmRSS");
    const qint64 peakKb = statusKb(pid, "VmHWM");

    // A week of history as the dashboard asks for it, one request after the other.
    QNetworkAccessManager network;
    QList<double> times;
    qsizetype samples = 0;
    for (int i = 0; i < 21; ++i) {
        const QUrl request(brain.url() + QStringLiteral("/metrics/hardware/history?") +
                           historyQuery(std::chrono::system_clock::now(), QStringLiteral("7d")));
        QElapsedTimer one;
        one.start();
        QNetworkReply* reply = network.get(QNetworkRequest(request));
        if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 10000)) {
            std::fprintf(stderr, "history request %d: no answer within 10 s\n", i);
            reply->abort();
        }
        const QByteArray body = reply->readAll();
        if (i > 0) // the first request also opens the connection's worker's database
            times.append(double(one.nsecsElapsed()) / 1e6);
        samples = body.count("\"timestamp\"");
        reply->deleteLater();
    }
    std::sort(times.begin(), times.end());

    // The same answer made in this process by the service's own read routes over the
    // same file: the query and the text without the network and the client.
    brain::HistoryStore store({brain.historyPath()});
    store.open();
    brain::LatestReading live;
    const brain::Insights insights(store, 90, std::chrono::seconds(60));
    brain::ReadRoutes reads(live, store, insights, 90);
    const brain::AgentRequest request{
        "GET", QStringLiteral("/metrics/hardware/history"),
        QUrlQuery(historyQuery(std::chrono::system_clock::now(), QStringLiteral("7d"))),
        QHostAddress::LocalHost};
    QList<double> served;
    for (int i = 0; i < 21; ++i) {
        QElapsedTimer one;
        one.start();
        const auto answer = reads.handle(request);
        if (i > 0)
            served.append(double(one.nsecsElapsed()) / 1e6);
        if (!answer || answer->status != 200)
            qFatal("the history route did not answer");
    }
    std::sort(served.begin(), served.end());

    // A hostile neighbour. Four requests at once for the week's history, each asking for
    // it 2,700 times over in byte ranges (as many as fit in one header line)...
    const quint16 port = quint16(QUrl(brain.url()).port());
    const QByteArray target =
        QUrl(brain.url() + QStringLiteral("/metrics/hardware/history?") +
             historyQuery(std::chrono::system_clock::now(), QStringLiteral("7d")))
            .toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority);
    QObject owner;
    QList<QTcpSocket*> hostile;
    for (int i = 0; i < 4; ++i) {
        hostile << connectTo(port, &owner);
        hostile.last()->write("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=" +
                              QByteArray("0-,").repeated(2699) + "0-\r\n\r\n");
    }
    const auto allClosed = [](const QList<QTcpSocket*>& sockets) {
        return std::all_of(sockets.begin(), sockets.end(), [](QTcpSocket* socket) {
            return socket->state() != QAbstractSocket::ConnectedState;
        });
    };
    if (!QTest::qWaitFor([&] { return allClosed(hostile); }, 60000))
        std::fprintf(stderr, "the ranged requests were not all answered within 60 s\n");
    qint64 rangedBytes = 0;
    for (QTcpSocket* socket : hostile) {
        const QByteArray answer = socket->readAll();
        if (statusOf(answer) != 200)
            std::fprintf(stderr, "a ranged request was answered %d, not with the week\n",
                         statusOf(answer));
        rangedBytes += answer.size();
    }
    const qint64 hostilePeakKb = statusKb(pid, "VmHWM");
    // ... and 80 connections from outside the allow list that send nothing, while the
    // dashboard's address asks for /health.
    const QList<QTcpSocket*> outsiders = [&] {
        QList<QTcpSocket*> sockets;
        for (int i = 0; i < 80; ++i)
            sockets << connectFrom(QHostAddress(QStringLiteral("127.0.0.2")), port, &owner);
        return sockets;
    }();
    double worstHealthMs = 0;
    for (int i = 0; i < 10; ++i) {
        QElapsedTimer one;
        one.start();
        if (statusOf(exchange(port, "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) != 200)
            std::fprintf(stderr, "health check %d not answered\n", i);
        worstHealthMs = std::max(worstHealthMs, double(one.nsecsElapsed()) / 1e6);
    }
    if (!QTest::qWaitFor([&] { return allClosed(outsiders); }, 10000))
        std::fprintf(stderr, "connections from outside the allow list were kept\n");

    std::printf("| Agent CPU over %d s, dashboard polling (5 s), monitor open | %.2f %% of a core "
                "| ≤ 0.5 %% | %s |\n",
                seconds, cpuPercent, cpuPercent <= 0.5 ? "met" : "**missed**");
    std::printf("| Agent RSS at the end (peak) | %.1f MB (%.1f MB) | ≤ 30 MB | %s |\n",
                rssKb / 1024.0, peakKb / 1024.0, peakKb / 1024.0 <= 30 ? "met" : "**missed**");
    std::printf("| 7-day history answer made by the service, %lld samples (median, worst of 20) | "
                "%.1f ms, %.1f ms | ≤ 20 ms | %s |\n",
                qlonglong(samples), served.value(served.size() / 2),
                served.value(served.size() - 1),
                served.value(served.size() / 2) <= 20 ? "met" : "**missed**");
    std::printf("| the same over HTTP into the dashboard's process (1.1 MB; median, worst of 20) | "
                "%.1f ms, %.1f ms |  |  |\n",
                times.value(times.size() / 2), times.value(times.size() - 1));
    std::printf("| Agent peak RSS after 4 history requests at once, each with 2,700 byte ranges "
                "(%.1f MB answered in all) | %.1f MB | ≤ 64 MB | %s |\n",
                double(rangedBytes) / 1e6, hostilePeakKb / 1024.0,
                hostilePeakKb / 1024.0 <= 64 ? "met" : "**missed**");
    std::printf("| Health check while 80 idle connections come from outside the allow list "
                "(worst of 10) | %.1f ms | ≤ 1000 ms | %s |\n",
                worstHealthMs, worstHealthMs <= 1000 ? "met" : "**missed**");
    std::fflush(stdout);
    return brain.stop();
}

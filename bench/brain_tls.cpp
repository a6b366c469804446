// kavrel-brain over TLS against plain HTTP, in the same run: two real programs side by side
// on loopback, one with tls off, one with tls on, asked by the dashboard's own client (with
// its pin for the second). The p50 and p95 of the dashboard's health check and current
// metrics, each on a connection of its own as the dashboard sends them; each program's CPU
// while polled every 5 s as the dashboard polls it; and the CPU a request costs in a burst.
// Prints Markdown table rows. Not a test: bench/brain-tls.sh runs it.
#include "brain/brain_api.h"
#include "brain_process.h"
#include "server_tls.h"
#include "support/test_env.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <cstdio>

using namespace kavrel;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QByteArray token(64, 'b');

// Nanoseconds on a CPU of all of a process's threads (they live as long as it does).
qint64 cpuNs(qint64 pid) {
    qint64 total = 0;
    const QString tasks = u"/proc/%1/task"_s.arg(pid);
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks + u'/' + task + u"/schedstat"_s);
        if (stat.open(QIODevice::ReadOnly))
            total += stat.readAll().split(' ').value(0).toLongLong();
    }
    return total;
}

struct Brain {
    QString name;
    BrainProcess process;
    QByteArray pin; // empty: plain HTTP
    QString base() const {
        return pin.isEmpty() ? process.url() : BrainApi::overTls(process.url());
    }
};

bool ask(BrainApi& api, const Brain& brain, const QStringList& path) {
    return test::resultOf(
               api.send(Method::Get, BrainApi::url(brain.base(), path), 5s, Answer::Body))
        .ok();
}

double percentile(QList<double> ms, int p) {
    std::sort(ms.begin(), ms.end());
    return ms.isEmpty() ? 0 : ms.at(std::min<qsizetype>(ms.size() - 1, ms.size() * p / 100));
}

const QStringList health{u"health"_s};
const QStringList current{u"metrics"_s, u"hardware"_s, u"current"_s};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(10, QByteArray(argv[1]).toInt()) : 60;
    constexpr int requests = 200; // of each kind, for the percentiles

    Brain plain{u"plain HTTP"_s, {}, {}};
    Brain tls{u"TLS"_s, {}, {}};
    const std::optional<brain::TlsIdentity> identity = brain::newTlsIdentity({u"brain-pc"_s});
    if (!identity)
        qFatal("no key made");
    const QString certificate = tls.process.privateFile(u"tls.crt"_s, identity->certificatePem);
    const QString key = tls.process.privateFile(u"tls.key"_s, identity->keyPem);
    const auto served = brain::ServerTls::make(identity->certificatePem, identity->keyPem);
    tls.pin = std::get<std::shared_ptr<const brain::ServerTls>>(served)->pin();
    for (Brain* brain : {&plain, &tls}) {
        QByteArray extra =
            "token_file = " + brain->process.privateFile(u"token"_s, token + '\n').toUtf8() + '\n';
        if (!brain->pin.isEmpty())
            extra += "tls = on\ntls_cert = " + certificate.toUtf8() +
                     "\ntls_key = " + key.toUtf8() + '\n';
        if (!brain->process.start(extra))
            qFatal("%s did not start: %s", qPrintable(brain->name), brain->process.log.constData());
    }
    BrainApi plainApi({plain.process.url()});
    plainApi.setToken(token);
    BrainApi tlsApi({tls.process.url()});
    tlsApi.setToken(token);
    tlsApi.setPin(tls.pin);
    const auto apiOf = [&](const Brain& brain) -> BrainApi& {
        return &brain == &tls ? tlsApi : plainApi;
    };

    // The requests, the two programs in turn, so that both meet the same moments of the machine.
    QHash<QString, QList<double>> ms; // by program and path
    int failed = 0;
    for (int i = 0; i < requests; ++i) {
        for (const QStringList* path : {&health, &current}) {
            for (const Brain* brain : {&plain, &tls}) {
                QElapsedTimer clock;
                clock.start();
                failed += ask(apiOf(*brain), *brain, *path) ? 0 : 1;
                ms[brain->name + path->join(u'/')].append(double(clock.nsecsElapsed()) / 1e6);
            }
        }
    }

    // What a request costs the service: a burst of both kinds, its CPU counted.
    QHash<QString, double> perRequestMs;
    for (const Brain* brain : {&plain, &tls}) {
        const qint64 before = cpuNs(brain->process.pid());
        for (int i = 0; i < requests; ++i)
            for (const QStringList* path : {&health, &current})
                failed += ask(apiOf(*brain), *brain, *path) ? 0 : 1;
        perRequestMs[brain->name] =
            double(cpuNs(brain->process.pid()) - before) / 1e6 / (2 * requests);
    }

    // Polled as the dashboard polls: both reads every 5 s, for `seconds`, side by side.
    QHash<QString, qint64> startNs;
    for (const Brain* brain : {&plain, &tls})
        startNs[brain->name] = cpuNs(brain->process.pid());
    QElapsedTimer span;
    span.start();
    while (span.elapsed() < seconds * 1000) {
        for (const Brain* brain : {&plain, &tls})
            for (const QStringList* path : {&health, &current})
                failed += ask(apiOf(*brain), *brain, *path) ? 0 : 1;
        const qint64 next = (span.elapsed() / 5000 + 1) * 5000;
        while (span.elapsed() < next && span.elapsed() < seconds * 1000)
            QThread::msleep(50); // the programs' own sampling goes on meanwhile
    }
    QHash<QString, double> polledPercent;
    for (const Brain* brain : {&plain, &tls})
        polledPercent[brain->name] = double(cpuNs(brain->process.pid()) - startNs[brain->name]) /
                                     1e7 / (double(span.elapsed()) / 1000);

    const auto row = [&](const char* what, const QStringList& path) {
        const QList<double>& p = ms[plain.name + path.join(u'/')];
        const QList<double>& t = ms[tls.name + path.join(u'/')];
        const double tlsP95 = percentile(t, 95);
        std::printf("| %s, p50 / p95 of %d | %.2f / %.2f ms | %.2f / %.2f ms | TLS p95 ≤ 5 ms | "
                    "%s |\n",
                    what, requests, percentile(p, 50), percentile(p, 95), percentile(t, 50), tlsP95,
                    tlsP95 <= 5 ? "met" : "missed");
    };
    row("GET /health", health);
    row("GET /metrics/hardware/current", current);
    const double ratio = polledPercent[tls.name] / std::max(1e-9, polledPercent[plain.name]);
    std::printf(
        "| CPU over %d s, both reads every 5 s (the dashboard's poll) | %.3f %% of a core | "
        "%.3f %% of a core (%.2f×) | TLS ≤ 2× plain | %s |\n",
        seconds, polledPercent[plain.name], polledPercent[tls.name], ratio,
        ratio <= 2 ? "met" : "missed");
    std::printf("| CPU per request, a burst of %d of each read | %.3f ms | %.3f ms |  |  |\n",
                requests, perRequestMs[plain.name], perRequestMs[tls.name]);
    std::printf("| Requests that failed | %d |  |  |  |\n", failed);
    for (Brain* brain : {&plain, &tls})
        brain->process.stop();
    return failed == 0 ? 0 : 1;
}

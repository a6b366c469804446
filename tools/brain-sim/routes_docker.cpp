#include "brain_api/machine_figures.h"
#include "brain_sim.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <cmath>
#include <memory>

namespace kavrel::sim {

namespace {

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

// How long the machine takes to start or stop a container; the command answers then.
constexpr auto containerSwitchTime = 700ms;
// Lines kept per container. The 60 lines of made-up history leave room for 40 more before the
// oldest are dropped.
constexpr qsizetype logLimit = 100;

struct Container {
    QString id;
    QString name;
    QString image;
    bool running;
    QDateTime changedAt; // started, or exited
    QStringList log;
    // Around what its share of one core and its memory (bytes) move while it runs.
    double cpu = 0;
    double memory = 0;
};

Reply json(const QJsonObject& object, int status = 200) {
    return Reply::json(QJsonDocument(object).toJson(QJsonDocument::Compact), status);
}

// Docker's own wording for a duration ("Up 3 hours", "Exited (0) 2 days ago").
QString humanDuration(qint64 seconds) {
    // A negative age, as after a clock change, also ends up here.
    if (seconds < 1)
        return QStringLiteral("Less than a second");
    if (seconds < 60)
        return QStringLiteral("%1 seconds").arg(seconds);
    // Below two units the wording is fixed and above it the division rounds down: 119 seconds is
    // "About a minute", 120 is "2 minutes" and 179 still "2 minutes".
    if (seconds < 120)
        return QStringLiteral("About a minute");
    if (seconds < 3600)
        return QStringLiteral("%1 minutes").arg(seconds / 60);
    if (seconds < 7200)
        return QStringLiteral("About an hour");
    // Hours run on to two full days, so 47 hours is "47 hours" and 48 hours becomes "2 days"; "1
    // days" cannot occur.
    if (seconds < 48 * 3600)
        return QStringLiteral("%1 hours").arg(seconds / 3600);
    return QStringLiteral("%1 days").arg(seconds / 86400);
}

// What a running container uses now: its CPU share jumps about, its memory drifts slowly
// with the time of day. A stopped one uses nothing the Brain could read.
brain_api::ContainerUsage usageOf(const Container& c) {
    if (!c.running)
        return {};
    const double drift = std::sin(double(QDateTime::currentSecsSinceEpoch() % 86400) / 3600);
    return {c.cpu * (0.5 + QRandomGenerator::global()->bounded(1.0)),
            qint64(c.memory * (1 + 0.06 * drift))};
}

QJsonObject describe(const Container& c) {
    const qint64 age = c.changedAt.secsTo(QDateTime::currentDateTimeUtc());
    const QString status = c.running ? QStringLiteral("Up ") + humanDuration(age)
                                     : QStringLiteral("Exited (0) %1 ago").arg(humanDuration(age));
    QJsonObject object{{"id", c.id},
                       {"name", c.name},
                       {"image", c.image},
                       {"state", c.running ? "running" : "exited"},
                       {"status", status}};
    nlohmann::json usage = nlohmann::json::object();
    brain_api::putContainerUsage(usage, usageOf(c));
    for (const auto& [key, value] : usage.items())
        object.insert(QString::fromStdString(key), value.is_number_integer()
                                                       ? QJsonValue(value.get<qint64>())
                                                       : QJsonValue(value.get<double>()));
    return object;
}

// Lines are kept in the order they are added and never sorted, so callers must append in order of
// time.
void appendLog(Container& c, const QDateTime& at, const QString& line) {
    c.log.append(at.toString(Qt::ISODateWithMs) + u' ' + line);
    if (c.log.size() > logLimit)
        c.log.remove(0, c.log.size() - logLimit);
}

// What each kind of container says while it runs, repeated into a plausible history.
QStringList chatter(const QString& image) {
    if (image.contains(u"netdata"))
        return {"netdata INFO  : MAIN : collecting 2143 metrics every 1 second",
                "netdata INFO  : WEB_SERVER[static1] : 127.0.0.1:19999 GET /api/v1/info 200",
                "netdata INFO  : HEALTH : alarm cpu.cpu_usage status CLEAR",
                "netdata INFO  : MAIN : dbengine page cache 32 MiB, 97.8% hits"};
    if (image.contains(u"n8n"))
        return {"n8n  | Workflow \"Nightly backup report\" started (execution 5821)",
                "n8n  | Workflow \"Nightly backup report\" finished successfully",
                "n8n  | Pruning executions older than 336 hours: 12 removed",
                "n8n  | Webhook received: POST /webhook/metrics-alert"};
    if (image.contains(u"postgres"))
        return {
            "LOG:  checkpoint starting: time",
            "LOG:  checkpoint complete: wrote 214 buffers (1.3%); write=21.4 s",
            "LOG:  automatic vacuum of table \"kavrel.public.metrics_history\": pages 0 removed",
            "LOG:  connection authorized: user=kavrel database=kavrel"};
    if (image.contains(u"redis"))
        return {"1:M * 100 changes in 300 seconds. Saving...",
                "1:M * Background saving started by pid 4187", "4187:C * DB saved on disk",
                "1:M * Background saving terminated with success"};
    if (image.contains(u"nginx"))
        return {"172.18.0.1 - - \"GET /api/metrics/hardware/current HTTP/1.1\" 200 1893",
                "172.18.0.1 - - \"GET /health HTTP/1.1\" 200 52",
                "172.18.0.1 - - \"GET /api/docker/containers HTTP/1.1\" 200 1204",
                "172.18.0.1 - - \"POST /api/services/nginx/restart HTTP/1.1\" 200 61"};
    if (image.contains(u"immich-machine-learning"))
        return {"[INFO] Setting execution providers to ['CUDAExecutionProvider', "
                "'CPUExecutionProvider']",
                "[INFO] Loading visual model 'ViT-B-32__openai' to memory",
                "[INFO] \"POST /predict HTTP/1.1\" 200 OK",
                "[INFO] Loading facial recognition model 'buffalo_l' to memory"};
    return {"Container running"};
}

QStringList helloWorld() {
    return {"",
            "Hello from Docker!",
            "This message shows that your installation appears to be working correctly.",
            "",
            "To generate this message, Docker took the following steps:",
            " 1. The Docker client contacted the Docker daemon.",
            " 2. The Docker daemon pulled the \"hello-world\" image from the Docker Hub.",
            " 3. The Docker daemon created a new container from that image which runs the",
            "    executable that produces the output you are currently reading.",
            " 4. The Docker daemon streamed that output to the Docker client, which sent it",
            "    to your terminal."};
}

Container make(const QString& id, const QString& name, const QString& image, bool running,
               qint64 secondsAgo, double cpu = 0, double memoryMib = 0) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    Container c{id, name, image, running, now.addSecs(-secondsAgo), {}, cpu, memoryMib * 1048576};
    if (image.contains(u"hello-world")) {
        for (const QString& line : helloWorld())
            appendLog(c, c.changedAt, line);
        return c;
    }
    // Half an hour of history, a line every 30 seconds.
    const QStringList lines = chatter(image);
    for (int i = 0; i < 60; ++i)
        appendLog(c, now.addSecs((i - 60) * 30), lines.at(i % lines.size()));
    return c;
}

} // namespace

void addDockerRoutes(BrainSim& sim) {
    auto containers = std::make_shared<QList<Container>>(QList<Container>{
        make("3f9a1c2b7d4e", "netdata", "netdata/netdata:latest", true, 3 * 86400 + 4000, 3.2, 176),
        make("8b2e6f0a9c13", "n8n", "n8nio/n8n:1.19.4", true, 3 * 86400 + 3900, 1.1, 312),
        make("c47d21e8a5b0", "kavrel-postgres", "postgres:16-alpine", true, 3 * 86400 + 4100, 2.4,
             418),
        make("5e0b9d3f62a7", "redis-cache", "redis:7-alpine", true, 3 * 86400 + 4050, 0.6, 23),
        make("a91c7e4d08f2", "nginx-proxy", "nginx:1.25-alpine", true, 26 * 3600, 0.3, 11),
        // The photo library's face and search models, on the GPU (see the metrics' processes).
        make("e63b0f9a4c21", "immich-machine-learning",
             "ghcr.io/immich-app/immich-machine-learning:release-cuda", true, 3 * 86400 + 3800, 0.8,
             1340),
        make("0d6f3a8b1e95", "cranky_tolvane", "hello-world", false, 21 * 86400, 0.05, 1.2),
    });

    // Like the Docker engine, a container is found by its id or its name.
    const auto find = [containers](const QString& key) -> Container* {
        for (Container& c : *containers)
            if (c.id == key || c.name == key)
                return &c;
        return nullptr;
    };
    // What kavrel-brain answers for a container it cannot control: one its owner did not
    // open (this machine also runs a password vault, which no dashboard is to touch), or one
    // Docker does not know.
    const auto refusal = [find](const QString& key) -> std::optional<Reply> {
        if (key == u"vaultwarden")
            return json(
                {{"detail", u"container %1 is not open to control in the config"_s.arg(key)}}, 403);
        if (!find(key))
            return json({{"detail", "no such container"}}, 404);
        return std::nullopt;
    };

    sim.route(brain_api::endpoint::containers, [containers](const Request&, const QStringList&) {
        QJsonArray list;
        for (const Container& c : *containers)
            list.append(describe(c));
        return json({{"containers", list}});
    });

    // The last logLimit lines, far less than kavrel-brain cuts a log at: never truncated.
    sim.route(brain_api::endpoint::containerLogs,
              [find, refusal](const Request&, const QStringList& args) {
                  if (const auto refused = refusal(args.at(0)))
                      return *refused;
                  return json({{"logs", QJsonArray::fromStringList(find(args.at(0))->log)},
                               {"truncated", false}});
              });

    for (const bool start : {true, false}) {
        sim.route(start ? brain_api::endpoint::containerStart : brain_api::endpoint::containerStop,
                  [&sim, find, refusal, start](const Request&, const QStringList& args) {
                      const QString key = args.at(0);
                      if (const auto refused = refusal(key))
                          return *refused;
                      QTimer::singleShot(containerSwitchTime, &sim, [find, key, start] {
                          Container* c = find(key);
                          if (!c || c->running == start)
                              return;
                          c->running = start;
                          c->changedAt = QDateTime::currentDateTimeUtc();
                          appendLog(*c, c->changedAt,
                                    start ? QStringLiteral("Container started")
                                          : QStringLiteral("Received SIGTERM, shutting down"));
                      });
                      Reply reply =
                          json({{"status", "success"},
                                {"message",
                                 QStringLiteral("Container %1 %2")
                                     .arg(find(key)->name, start ? QStringLiteral("started")
                                                                 : QStringLiteral("stopped"))}});
                      reply.delay = containerSwitchTime;
                      return reply;
                  });
    }
}

} // namespace kavrel::sim

#pragma once

#include "agent_http.h"
#include "brain_api/machine_figures.h"
#include "control/outcome.h"

#include <QDeadlineTimer>
#include <QMutex>

#include <chrono>
#include <functional>

namespace kavrel::brain {

struct DockerLimits {
    std::chrono::milliseconds listTime{4000};   // the dashboard gives the list 5 s
    std::chrono::milliseconds actionTime{9000}; // ... and a command 10 s
    std::chrono::milliseconds logsTime{8000};
    int stopGraceSeconds = 5; // before Docker kills a container that will not stop
    int logLines = 100;
    qsizetype logBytes = 1 << 20;
    qsizetype answerBytes = 4 << 20;
};

// Lines of a container's log as the logs endpoint streams them. Without a terminal the
// stream is multiplexed: frames of an 8-byte header (stream, 0, 0, 0, big-endian length)
// and the payload; lines are put together per stream. Only the last `lastLines` are kept.
QStringList dockerLogLines(const QByteArray& stream, bool multiplexed, int lastLines);

// What a container uses, by Docker's full id; nothing when it is not known.
using ContainerUsageOf = std::function<brain_api::ContainerUsage(const QString& id)>;

// The names of the containers the config opens, by Docker's full id; none when Docker does not
// answer within `time` or the config opens no container (Docker is then not asked).
QHash<QString, QString> dockerContainerNames(const ControlConfig& config,
                                             std::chrono::milliseconds time);

// The containers through the Docker Engine API on its Unix socket.
class DockerEngine {
public:
    // `usageOf` adds what each listed container uses.
    DockerEngine(ControlConfig config, DockerLimits limits, ContainerUsageOf usageOf = {});

    Outcome list();
    Outcome control(const QString& id, const QString& action); // "start" or "stop"
    Outcome logs(const QString& id);

private:
    struct Container {
        QString id;   // Docker's full id
        QString name; // without the leading "/"
        bool tty = false;
    };
    struct Found {
        std::optional<Container> container;
        Outcome failure;
    };

    Found inspectAllowed(const QString& id, QDeadlineTimer deadline);
    Outcome unreachable(const QString& reason);

    ControlConfig m_config;
    DockerLimits m_limits;
    ContainerUsageOf m_usageOf;
    QMutex m_reasonMutex;
    QString m_lastReason; // the last reason logged for Docker being out of reach
};

} // namespace kavrel::brain

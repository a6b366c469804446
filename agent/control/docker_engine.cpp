#include "control/docker_engine.h"

#include "control/unix_http.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QUrl>
#include <QtEndian>

#include <nlohmann/json.hpp>

namespace kavrel::brain {

using namespace Qt::StringLiterals;

namespace {

// Docker's own rule for names, which ids also follow. Anything else never reaches the
// Engine's paths, so a "../" cannot walk to another endpoint.
bool plausibleContainer(const QString& id) {
    static const QRegularExpression pattern(u"^[A-Za-z0-9][A-Za-z0-9_.-]{0,127}$"_s);
    return pattern.match(id).hasMatch();
}

// A body that is not JSON parses to an empty object, so a status 500 without a readable message
// becomes "Docker answered 500".
QString engineMessage(const UnixHttpReply& reply) {
    const QString message =
        QJsonDocument::fromJson(reply.body).object().value(u"message").toString();
    return message.isEmpty() ? u"Docker answered %1"_s.arg(reply.status) : message;
}

// pending carries an unfinished line between calls: "ab\ncd" yields "ab" and leaves "cd", then
// "e\n" yields "cde". Decoding waits for the whole line, so a UTF-8 character split between frames
// survives.
void appendLines(QByteArray& pending, QByteArrayView data, QStringList& lines) {
    pending.append(data);
    qsizetype start = 0;
    for (qsizetype end; (end = pending.indexOf('\n', start)) >= 0; start = end + 1) {
        QByteArray line = pending.mid(start, end - start);
        if (line.endsWith('\r'))
            line.chop(1);
        lines.append(QString::fromUtf8(line));
    }
    pending.remove(0, start);
}

} // namespace

QStringList dockerLogLines(const QByteArray& stream, bool multiplexed, int lastLines) {
    QStringList lines;
    QByteArray pending[3]; // per stream: stdin (unused), stdout, stderr
    if (!multiplexed) {
        appendLines(pending[1], stream, lines);
    } else {
        for (qsizetype pos = 0; pos + 8 <= stream.size();) {
            const auto kind = quint8(stream.at(pos));
            if (kind > 2)
                break; // not a frame header: the rest cannot be read as frames
            const qsizetype size = qFromBigEndian<quint32>(stream.constData() + pos + 4);
            // A body cut at the byte limit can end inside a frame. With 14 bytes in all and a
            // header announcing 10, 6 are taken; pos becomes 18 and the loop ends.
            const qsizetype available = qMin(size, stream.size() - pos - 8);
            appendLines(pending[kind], QByteArrayView(stream).sliced(pos + 8, available), lines);
            pos += 8 + size;
        }
    }
    // A last line without a line break is completed by adding one. Empty buffers are skipped, or
    // each would add a blank line.
    for (QByteArray& rest : pending)
        if (!rest.isEmpty())
            appendLines(rest, "\n", lines);
    if (lines.size() > lastLines)
        lines.remove(0, lines.size() - lastLines);
    return lines;
}

QHash<QString, QString> dockerContainerNames(const ControlConfig& config,
                                             std::chrono::milliseconds time) {
    QHash<QString, QString> names;
    if (!config.allContainers && config.containers.isEmpty())
        return names;
    const UnixHttpReply reply = unixHttpRequest(config.dockerSocket, "GET", "/containers/json",
                                                QDeadlineTimer(time), DockerLimits{}.answerBytes);
    if (!reply.error.isEmpty() || reply.status != 200 || reply.truncated)
        return names;
    for (const QJsonValue& value : QJsonDocument::fromJson(reply.body).array()) {
        const QJsonObject c = value.toObject();
        const QString name = c.value(u"Names").toArray().at(0).toString().mid(1);
        if (config.allContainers || config.containers.contains(name))
            names.insert(c.value(u"Id").toString(), name);
    }
    return names;
}

DockerEngine::DockerEngine(ControlConfig config, DockerLimits limits, ContainerUsageOf usageOf)
    : m_config(std::move(config)), m_limits(limits), m_usageOf(std::move(usageOf)) {}

Outcome DockerEngine::unreachable(const QString& reason) {
    // The list is asked for every 5 seconds: say why once, and again when the reason changes.
    QMutexLocker lock(&m_reasonMutex);
    if (reason != m_lastReason)
        qCWarning(controlLog).noquote() << "Docker is not available:" << reason;
    m_lastReason = reason;
    return Outcome::failure(503, u"Docker is not available"_s);
}

Outcome DockerEngine::list() {
    const UnixHttpReply reply =
        unixHttpRequest(m_config.dockerSocket, "GET", "/containers/json?all=1",
                        QDeadlineTimer(m_limits.listTime), m_limits.answerBytes);
    if (!reply.error.isEmpty())
        return unreachable(reply.error);
    if (reply.status != 200 || reply.truncated)
        return unreachable(reply.truncated ? u"the container list was cut short"_s
                                           : engineMessage(reply));
    {
        QMutexLocker lock(&m_reasonMutex);
        m_lastReason.clear();
    }
    // Only what the config opens: the rest of the machine's containers are none of the
    // dashboard's business, as services the config does not name are not listed.
    QJsonArray containers;
    for (const QJsonValue& value : QJsonDocument::fromJson(reply.body).array()) {
        const QJsonObject c = value.toObject();
        const QString name = c.value(u"Names").toArray().at(0).toString().mid(1);
        if (!m_config.allContainers && !m_config.containers.contains(name))
            continue;
        QJsonObject container{
            {u"id"_s, c.value(u"Id").toString().left(12)},
            {u"name"_s, name},
            {u"image"_s, c.value(u"Image").toString()},
            {u"state"_s, c.value(u"State").toString()},
            {u"status"_s, c.value(u"Status").toString()},
        };
        if (m_usageOf) {
            nlohmann::json usage = nlohmann::json::object();
            brain_api::putContainerUsage(usage, m_usageOf(c.value(u"Id").toString()));
            for (const auto& [key, figure] : usage.items())
                container.insert(QString::fromStdString(key), figure.get<double>());
        }
        containers.append(container);
    }
    return Outcome::ok({{u"containers"_s, containers}});
}

DockerEngine::Found DockerEngine::inspectAllowed(const QString& id, QDeadlineTimer deadline) {
    // Nothing opened in the config: refuse without asking Docker anything.
    if (!m_config.allContainers && m_config.containers.isEmpty())
        return {{}, Outcome::failure(403, u"no container is open to control in the config"_s)};
    if (!plausibleContainer(id))
        return {{}, Outcome::failure(404, u"no such container"_s)};
    const UnixHttpReply reply = unixHttpRequest(
        m_config.dockerSocket, "GET", "/containers/" + QUrl::toPercentEncoding(id) + "/json",
        deadline, m_limits.answerBytes);
    if (!reply.error.isEmpty())
        return {{}, unreachable(reply.error)};
    if (reply.status == 404)
        return {{}, Outcome::failure(404, u"no such container"_s)};
    if (reply.status != 200)
        return {{}, Outcome::failure(502, engineMessage(reply))};
    const QJsonObject object = QJsonDocument::fromJson(reply.body).object();
    Container container{object.value(u"Id").toString(), object.value(u"Name").toString().mid(1),
                        object.value(u"Config").toObject().value(u"Tty").toBool()};
    if (!plausibleContainer(container.id))
        return {{}, Outcome::failure(502, u"Docker gave no usable container id"_s)};
    if (!m_config.allContainers && !m_config.containers.contains(container.name))
        return {{},
                Outcome::failure(403, u"container %1 is not open to control in the config"_s.arg(
                                          container.name))};
    return {container, {}};
}

Outcome DockerEngine::control(const QString& id, const QString& action) {
    const QDeadlineTimer deadline(m_limits.actionTime);
    const Found found = inspectAllowed(id, deadline);
    if (!found.container)
        return found.failure;
    QByteArray target = "/containers/" + found.container->id.toLatin1() + '/' + action.toLatin1();
    if (action == u"stop")
        target += "?t=" + QByteArray::number(m_limits.stopGraceSeconds);
    const UnixHttpReply reply =
        unixHttpRequest(m_config.dockerSocket, "POST", target, deadline, m_limits.answerBytes);
    if (!reply.error.isEmpty())
        return Outcome::failure(504, reply.error);
    // 304: it already was in that state, which is what was asked for.
    if (reply.status != 204 && reply.status != 304)
        return Outcome::failure(reply.status == 404 ? 404 : 502, engineMessage(reply));
    return Outcome::ok({{u"status"_s, u"success"_s},
                        {u"message"_s, u"Container %1 %2"_s.arg(
                                           found.container->name,
                                           action == u"start" ? u"started"_s : u"stopped"_s)}});
}

Outcome DockerEngine::logs(const QString& id) {
    const QDeadlineTimer deadline(m_limits.logsTime);
    const Found found = inspectAllowed(id, deadline);
    if (!found.container)
        return found.failure;
    const QByteArray target =
        "/containers/" + found.container->id.toLatin1() +
        "/logs?stdout=1&stderr=1&tail=" + QByteArray::number(m_limits.logLines);
    const UnixHttpReply reply =
        unixHttpRequest(m_config.dockerSocket, "GET", target, deadline, m_limits.logBytes);
    if (!reply.error.isEmpty())
        return Outcome::failure(504, reply.error);
    if (reply.status != 200)
        return Outcome::failure(reply.status == 404 ? 404 : 502, engineMessage(reply));
    const QStringList lines = dockerLogLines(reply.body, !found.container->tty, m_limits.logLines);
    return Outcome::ok(
        {{u"logs"_s, QJsonArray::fromStringList(lines)}, {u"truncated"_s, reply.truncated}});
}

} // namespace kavrel::brain

#include "fakes.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QTimer>
#include <QUrlQuery>
#include <QtEndian>

#include <csignal>
#include <sys/prctl.h>

namespace kavrel::brain::fakes {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Off unless enabled: the fakes program turns it on so that whoever runs it sees each call.
Q_LOGGING_CATEGORY(fakesLog, "kavrel.fakes", QtWarningMsg)

namespace {

void record(QStringList& calls, const QString& call) {
    calls.append(call);
    qCInfo(fakesLog).noquote() << call;
}

const QString systemdPath = u"/org/freedesktop/systemd1"_s;
const QString systemdManager = u"org.freedesktop.systemd1.Manager"_s;
const QString unitPrefix = u"/org/freedesktop/systemd1/unit/"_s;

// The socket paths in a bus address ("unix:path=/run/dbus/system_bus_socket;...").
QStringList socketPaths(const QString& address) {
    // `unix:path=/tmp/x/bus,guid=12ab` gives `/tmp/x/bus`. A transport without a path, such as an
    // abstract socket, adds nothing, so the result can be empty.
    QStringList paths;
    for (const QString& transport : address.split(u';', Qt::SkipEmptyParts))
        for (const QString& key : transport.section(u':', 1).split(u','))
            if (key.startsWith(u"path="))
                paths.append(key.mid(5));
    return paths;
}

bool sameFile(const QString& a, const QString& b) {
    // Resolves links, so `/var/run/...` and `/run/...` match where one directory links to the
    // other. The canonical path of a missing file is empty; without the check for that, two
    // missing files would count as the same.
    const QString canonical = QFileInfo(a).canonicalFilePath();
    return a == b || (!canonical.isEmpty() && canonical == QFileInfo(b).canonicalFilePath());
}

// systemd's escaping of a unit name into an object path element.
QString unitPath(const QString& name) {
    QString path = unitPrefix;
    for (const char c : name.toUtf8()) {
        // The bound of 0x80 is needed because bytes of a longer UTF-8 sequence, read as single
        // characters, can pass for letters.
        if (QChar::isLetterOrNumber(uchar(c)) && uchar(c) < 0x80)
            path += QLatin1Char(c);
        else
            path += u"_%1"_s.arg(uchar(c), 2, 16, QLatin1Char('0'));
    }
    return path;
}

// The result tells whether the message could be sent; the handlers return it as their own
// "handled".
bool reply(const QDBusMessage& message, const QDBusConnection& connection,
           const QVariantList& arguments = {}) {
    return connection.send(message.createReply(arguments));
}

// Docker's framing for logs without a terminal: a stream byte (1 for stdout, 2 for stderr), three
// zero bytes and the payload's length in big-endian order. The 7 bytes of `tick 1` and its newline
// get the header 01 00 00 00 00 00 00 07.
QByteArray frame(char stream, const QByteArray& payload) {
    QByteArray header(8, '\0');
    header[0] = stream;
    qToBigEndian<quint32>(quint32(payload.size()), header.data() + 4);
    return header + payload;
}

// `extra` must be whole header lines, each with its own line end, because the blank line that
// closes the head follows directly. Each connection serves one request, hence `Connection: close`.
QByteArray head(int status, const QByteArray& extra) {
    return "HTTP/1.1 " + QByteArray::number(status) + " Fake\r\nConnection: close\r\n" + extra +
           "\r\n";
}

} // namespace

bool isSystemBus(const QString& address) {
    // Both spellings are listed so that they match as text even when no such socket exists to
    // resolve.
    QStringList system{u"/run/dbus/system_bus_socket"_s, u"/var/run/dbus/system_bus_socket"_s};
    const QString configured = qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS");
    // Comparing the whole address also catches a configured bus that has no socket path.
    if (!configured.isEmpty() && configured == address)
        return true;
    system += socketPaths(configured);
    // One shared socket is enough, even when the address lists several transports.
    for (const QString& path : socketPaths(address))
        for (const QString& known : std::as_const(system))
            if (sameFile(path, known))
                return true;
    return false;
}

PrivateBus::~PrivateBus() {
    for (const QString& name : std::as_const(m_connections))
        QDBusConnection::disconnectFromBus(name);
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(3000))
            m_daemon.kill();
        m_daemon.waitForFinished(3000);
    }
}

std::optional<QString> PrivateBus::start() {
    if (!m_dir.isValid())
        return u"no temporary directory"_s;
    const QString socket = m_dir.filePath(u"bus"_s);
    QFile config(m_dir.filePath(u"bus.conf"_s));
    if (!config.open(QIODevice::WriteOnly))
        return u"cannot write the bus config"_s;
    config.write(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" +
                 socket.toUtf8() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
    config.close();

    // The daemon goes with this process, also when it is killed or a test aborts.
    m_daemon.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_daemon.start(u"dbus-daemon"_s,
                   {u"--config-file="_s + config.fileName(), u"--print-address"_s, u"--nofork"_s});
    const QDeadlineTimer deadline(5s);
    while (!m_daemon.canReadLine() && !deadline.hasExpired())
        m_daemon.waitForReadyRead(int(qMax<qint64>(deadline.remainingTime(), 1)));
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    if (m_address.isEmpty())
        return u"dbus-daemon gave no address: "_s + m_daemon.errorString() + u' ' +
               QString::fromUtf8(m_daemon.readAllStandardError());
    // The one guard that keeps a test away from the machine's services: a bus of our own or none.
    if (isSystemBus(m_address) || socketPaths(m_address) != QStringList{socket}) {
        const QString refused =
            u"refusing the bus at "_s + m_address + u": it is not the private one"_s;
        m_address.clear();
        return refused;
    }
    return std::nullopt;
}

QDBusConnection PrivateBus::connect(const QString& name) {
    m_connections.append(name);
    return QDBusConnection::connectToBus(m_address, name);
}

std::optional<QString> FakeSystemd::attach(QDBusConnection bus) {
    if (!bus.isConnected())
        return u"fake systemd: not connected: "_s + bus.lastError().message();
    // `SubPath` brings calls to the unit paths below the manager here too. The object is
    // registered before the name, so a client that sees the name finds the object behind it.
    if (!bus.registerVirtualObject(systemdPath, this, QDBusConnection::SubPath) ||
        !bus.registerService(u"org.freedesktop.systemd1"_s))
        return u"fake systemd: cannot register: "_s + bus.lastError().message();
    return std::nullopt;
}

// Nothing is described: `SystemdUnits` builds its messages by name and needs no introspection.
QString FakeSystemd::introspect(const QString&) const {
    return {};
}

bool FakeSystemd::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
    if (!answering)
        return true;
    const QString member = message.member();
    const QString name = message.arguments().value(0).toString();
    if (message.interface() == u"org.freedesktop.DBus.Properties" && member == u"GetAll") {
        QString unitName;
        for (auto it = units.cbegin(); it != units.cend(); ++it)
            if (unitPath(it.key()) == message.path())
                unitName = it.key();
        const FakeUnit unit = units.value(unitName, FakeUnit{u"inactive"_s, QString(), {}, {}});
        const QVariantMap properties{
            {u"LoadState"_s, unitName.isEmpty() ? u"not-found"_s : u"loaded"_s},
            {u"ActiveState"_s, unit.activeState},
            {u"SubState"_s, unit.activeState == u"active" ? u"running"_s : u"dead"_s},
            {u"UnitFileState"_s, unit.unitFileState},
            {u"Description"_s, u"Fake "_s + unitName},
        };
        return reply(message, connection, {properties});
    }
    if (message.path() != systemdPath || message.interface() != systemdManager)
        return false;
    if (member == u"Subscribe")
        return reply(message, connection);
    if (member == u"LoadUnit")
        return reply(message, connection, {QVariant::fromValue(QDBusObjectPath(unitPath(name)))});
    if (member != u"StartUnit" && member != u"StopUnit" && member != u"RestartUnit")
        return false;

    record(calls, member + u' ' + name);
    if (!refusals.value(name).isEmpty())
        return connection.send(
            message.createErrorReply(refusals.value(name), u"Permission denied"_s));
    if (!units.contains(name))
        return connection.send(message.createErrorReply(u"org.freedesktop.systemd1.NoSuchUnit"_s,
                                                        u"Unit %1 not found."_s.arg(name)));
    const uint id = ++m_lastJob;
    const QString job = systemdPath + u"/job/"_s + QString::number(id);
    reply(message, connection, {QVariant::fromValue(QDBusObjectPath(job))});
    if (const auto time = units.value(name).jobTime) {
        QTimer::singleShot(*time, this, [this, connection, member, name, id, job] {
            FakeUnit& unit = units[name];
            if (unit.jobResult == u"done")
                unit.activeState = member == u"StopUnit" ? u"inactive"_s : u"active"_s;
            QDBusMessage signal =
                QDBusMessage::createSignal(systemdPath, systemdManager, u"JobRemoved"_s);
            signal << id << QVariant::fromValue(QDBusObjectPath(job)) << name << unit.jobResult;
            QDBusConnection(connection).send(signal);
        });
    }
    return true;
}

std::optional<QString> FakeLogind::attach(QDBusConnection bus) {
    if (!bus.isConnected())
        return u"fake logind: not connected: "_s + bus.lastError().message();
    // Registered without `SubPath`, as logind is called on this one path only.
    if (!bus.registerVirtualObject(u"/org/freedesktop/login1"_s, this) ||
        !bus.registerService(u"org.freedesktop.login1"_s))
        return u"fake logind: cannot register: "_s + bus.lastError().message();
    return std::nullopt;
}

QString FakeLogind::introspect(const QString&) const {
    return {};
}

bool FakeLogind::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
    if (message.interface() != u"org.freedesktop.login1.Manager")
        return false;
    if ((message.member() == u"CanReboot" || message.member() == u"CanPowerOff") &&
        !canError.isEmpty())
        return connection.send(message.createErrorReply(canError, u"Access denied"_s));
    if (message.member() == u"CanReboot" || message.member() == u"CanPowerOff")
        return can.isEmpty() || reply(message, connection, {can});
    if (message.member() != u"Reboot" && message.member() != u"PowerOff")
        return false;
    record(calls, message.member() + u" interactive="_s +
                      (message.arguments().value(0).toBool() ? u"true"_s : u"false"_s));
    return reply(message, connection);
}

std::optional<QString> FakeDocker::listen(const QString& socketPath) {
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server.listen(socketPath))
        return u"fake Docker: "_s + m_server.errorString();
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                // Requests to the Engine carry no body: the head is the request.
                QByteArray received =
                    socket->property("received").toByteArray() + socket->readAll();
                socket->setProperty("received", received);
                if (!received.contains("\r\n\r\n") || socket->property("served").toBool())
                    return;
                socket->setProperty("served", true);
                const QList<QByteArray> line = received.left(received.indexOf("\r\n")).split(' ');
                record(requests, QString::fromLatin1(line.value(0) + ' ' + line.value(1)));
                serve(socket, line.value(0), QString::fromLatin1(line.value(1)));
            });
        }
    });
    return std::nullopt;
}

void FakeDocker::respond(QLocalSocket* socket, int status, const QByteArray& body) {
    socket->write(head(status, "Content-Type: application/json\r\nContent-Length: " +
                                   QByteArray::number(body.size()) + "\r\n") +
                  body);
    answered(socket);
}

void FakeDocker::answered(QLocalSocket* socket) {
    if (!keepOpen)
        socket->disconnectFromServer();
}

// With the ids set up here, `aaaa` finds netdata and `aaa` finds nothing. The pointer leads into
// `containers`, so it must not be kept across a change to that list.
FakeContainer* FakeDocker::find(const QString& key) {
    for (FakeContainer& c : containers)
        if (c.name == key || (key.size() >= 4 && c.id.startsWith(key)))
            return &c;
    return nullptr;
}

void FakeDocker::serve(QLocalSocket* socket, const QByteArray& method, const QString& target) {
    const QStringList path = target.section(u'?', 0, 0).split(u'/', Qt::SkipEmptyParts);
    const QUrlQuery query(target.section(u'?', 1));
    if (!rawAnswer.isEmpty()) {
        socket->write(rawAnswer);
        return answered(socket);
    }
    if (path == QStringList{u"containers"_s, u"json"_s} && method == "GET") {
        QJsonArray list;
        for (const FakeContainer& c : std::as_const(containers))
            list.append(QJsonObject{{u"Id"_s, c.id},
                                    {u"Names"_s, QJsonArray{u"/"_s + c.name}},
                                    {u"Image"_s, c.image},
                                    {u"State"_s, c.state},
                                    {u"Status"_s, c.status}});
        return respond(socket, 200, QJsonDocument(list).toJson(QJsonDocument::Compact));
    }
    FakeContainer* container =
        path.size() == 3 && path.at(0) == u"containers" ? find(path.at(1)) : nullptr;
    if (!container)
        return respond(socket, 404, R"({"message":"No such container"})");
    const QString action = path.at(2);
    if (action == u"json" && method == "GET")
        return respond(
            socket, 200,
            QJsonDocument(QJsonObject{{u"Id"_s, container->id},
                                      {u"Name"_s, u"/"_s + container->name},
                                      {u"State"_s, QJsonObject{{u"Status"_s, container->state}}},
                                      {u"RestartCount"_s, container->restartCount},
                                      {u"Config"_s, QJsonObject{{u"Tty"_s, container->tty}}}})
                .toJson(QJsonDocument::Compact));
    if ((action == u"start" || action == u"stop") && method == "POST") {
        const bool start = action == u"start";
        if ((container->state == u"running") == start)
            return respond(socket, 304);
        container->state = start ? u"running"_s : u"exited"_s;
        container->status =
            start ? u"Up Less than a second"_s : u"Exited (0) Less than a second ago"_s;
        return respond(socket, 204);
    }
    if (action != u"logs" || method != "GET")
        return respond(socket, 404, R"({"message":"page not found"})");

    if (logStream == LogStream::Frames) {
        // Every line split over two frames, the stream cut into 7-byte chunks.
        QByteArray stream;
        const QStringList lines = container->log.mid(
            qMax(0, int(container->log.size()) - query.queryItemValue(u"tail"_s).toInt()));
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).toUtf8() + '\n';
            const char kind = i % 2 ? 2 : 1;
            stream += container->tty ? line
                                     : frame(kind, line.left(line.size() / 2)) +
                                           frame(kind, line.mid(line.size() / 2));
        }
        QByteArray body;
        for (qsizetype pos = 0; pos < stream.size(); pos += 7)
            body += QByteArray::number(qMin<qsizetype>(7, stream.size() - pos), 16) + "\r\n" +
                    stream.mid(pos, 7) + "\r\n";
        socket->write(head(200, "Transfer-Encoding: chunked\r\n") + body + "0\r\n\r\n");
        return answered(socket);
    }
    socket->write(head(200, {}));
    if (logStream == LogStream::Huge) {
        const QByteArray line = QByteArray(1000, 'x') + '\n';
        QByteArray chunk;
        for (int i = 0; i < 64; ++i)
            chunk += frame(1, line);
        for (int i = 0; i < 256; ++i) // 16 MiB
            socket->write(chunk);
        socket->disconnectFromServer();
        return;
    }
    auto* timer = new QTimer(socket);
    connect(timer, &QTimer::timeout, socket, [socket, n = 0]() mutable {
        socket->write(frame(1, "tick " + QByteArray::number(++n) + '\n'));
    });
    timer->start(20ms);
}

std::optional<QString> FakeMachine::start() {
    if (auto error = bus.start())
        return error;
    if (auto error = systemd.attach(bus.connect(u"kavrel-fake-systemd"_s)))
        return error;
    if (auto error = logind.attach(bus.connect(u"kavrel-fake-logind"_s)))
        return error;
    if (!m_dockerDir.isValid())
        return u"no temporary directory for Docker"_s;
    if (auto error = docker.listen(m_dockerDir.filePath(u"docker.sock"_s)))
        return error;

    systemd.units = {
        {u"nginx.service"_s, {u"active"_s, u"enabled"_s}},
        {u"ollama.service"_s, {u"inactive"_s, u"enabled"_s}},
        {u"postgresql.service"_s, {u"active"_s, u"disabled"_s}},
        {u"getty@tty1.service"_s, {u"inactive"_s, u"enabled"_s}},
    };
    const auto id = [](char digit) { return QString(64, QLatin1Char(digit)); };
    docker.containers = {
        {id('a'),
         u"netdata"_s,
         u"netdata/netdata:latest"_s,
         u"running"_s,
         u"Up 3 days"_s,
         {u"netdata INFO  : MAIN : collecting metrics"_s,
          u"netdata INFO  : HEALTH : alarm CLEAR"_s}},
        {id('b'),
         u"n8n"_s,
         u"n8nio/n8n:1.19.4"_s,
         u"exited"_s,
         u"Exited (0) 2 hours ago"_s,
         {u"n8n ready on port 5678"_s}},
        {id('c'),
         u"console"_s,
         u"alpine:3"_s,
         u"running"_s,
         u"Up 1 hour"_s,
         {u"/ # ls"_s, u"bin  etc"_s},
         true},
    };
    return std::nullopt;
}

} // namespace kavrel::brain::fakes

// The Brain API's one contract (brain_api_contract.h), every row sent to both servers that
// answer it, over real HTTP on 127.0.0.1 and over TLS: the simulator the dashboard's tests and
// demo use (behind its TLS front for the second), and kavrel-brain as it runs (its service:
// routes, request rules and HTTP server, with tls off and on) over a fixture machine,
// controlling fakes of systemd, logind and Docker. Shapes are judged, not live values.
#include "agent_fixture.h"
#include "brain_api_contract.h"
#include "brain_service.h"
#include "brain_sim.h"
#include "fakes.h"
#include "journal_files.h"
#include "monitor/history.h"
#include "support/tls_brain.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSslSocket>
#include <QTest>

#include <nlohmann/json.hpp>

using namespace kavrel;
using namespace kavrel::contract;
using namespace Qt::StringLiterals;
using json = nlohmann::json;

namespace {

const QByteArray token(64, 'c');

// Where `value` leaves `shape` (see brain_api_contract.h), as "disk[0].mountpoint: missing";
// empty where it does not.
QString mismatch(const json& shape, const json& value, const QString& at = u"answer"_s) {
    if (shape.is_array()) {
        if (!value.is_array())
            return at + u": not an array"_s;
        for (std::size_t i = 0; i < value.size(); ++i)
            if (QString found = mismatch(shape.front(), value[i], u"%1[%2]"_s.arg(at).arg(i));
                !found.isEmpty())
                return found;
        return {};
    }
    if (shape.is_object()) {
        if (!value.is_object())
            return at + u": not an object"_s;
        QStringList known;
        for (const auto& [key, member] : shape.items()) {
            QString name = QString::fromStdString(key);
            const bool optional = name.endsWith(u'?');
            name.chop(optional ? 1 : 0);
            known.append(name);
            const auto found = value.find(name.toStdString());
            if (found == value.end() && !optional)
                return at + u'.' + name + u": missing"_s;
            if (found != value.end())
                if (QString problem = mismatch(member, *found, at + u'.' + name);
                    !problem.isEmpty())
                    return problem;
        }
        for (const auto& [key, member] : value.items())
            if (!known.contains(QString::fromStdString(key)))
                return at + u'.' + QString::fromStdString(key) + u": not in the contract"_s;
        return {};
    }
    static const QRegularExpression localTime(u"^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$"_s);
    static const QRegularExpression zonedTime(
        u"^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d$"_s);
    const QString type = QString::fromStdString(shape.get<std::string>());
    if (type.contains(u'|')) {
        for (const QString& either : type.split(u'|'))
            if (mismatch(json(either.toStdString()), value, at).isEmpty())
                return {};
        return u"%1: %2 is not %3"_s.arg(at, QString::fromStdString(value.dump()), type);
    }
    const QString text = value.is_string() ? QString::fromStdString(value.get<std::string>()) : "";
    const auto dateTime = [&](const QRegularExpression& form) {
        return value.is_string() && form.match(text).hasMatch() &&
               QDateTime::fromString(text, Qt::ISODateWithMs).isValid();
    };
    bool fits = false;
    if (type.startsWith(u'='))
        fits = value.is_string() && text == type.mid(1);
    else if (type.startsWith(u"number>="))
        fits = value.is_number() && value.get<double>() >= type.mid(8).toDouble();
    else if (type == u"number")
        fits = value.is_number();
    else if (type == u"integer")
        fits = value.is_number_integer();
    else if (type == u"string")
        fits = value.is_string();
    else if (type == u"boolean")
        fits = value.is_boolean();
    else if (type == u"local-time")
        fits = dateTime(localTime);
    else if (type == u"zoned-time")
        fits = dateTime(zonedTime);
    else
        return at + u": the contract names no type "_s + type;
    return fits ? QString()
                : u"%1: %2 is not %3"_s.arg(at, QString::fromStdString(value.dump()), type);
}

struct Answer {
    int status = 0;
    QMultiMap<QByteArray, QByteArray> headers; // by lower-case name
    QByteArray body;
};

// One request on a connection of its own (over TLS with a server of the key `pin`), read to
// its close. This thread meanwhile serves the simulator and the fakes behind kavrel-brain.
Answer exchange(quint16 port, const QByteArray& request, const QByteArray& pin) {
    QSslSocket socket;
    Answer answer; // status 0: no whole answer in time
    if (pin.isEmpty()) {
        socket.connectToHost(QHostAddress::LocalHost, port);
    } else {
        socket.setPeerVerifyMode(QSslSocket::VerifyNone); // the pin decides, below
        socket.connectToHostEncrypted(u"127.0.0.1"_s, port);
        if (!QTest::qWaitFor([&] { return socket.isEncrypted(); }, 10'000) ||
            publicKeyPin(socket.peerCertificate().toDer()) != pin)
            return answer;
    }
    socket.write(request);
    QByteArray bytes;
    if (!QTest::qWaitFor(
            [&] {
                bytes += socket.readAll();
                return socket.state() == QAbstractSocket::UnconnectedState;
            },
            20'000))
        return answer;
    bytes += socket.readAll();
    const qsizetype end = bytes.indexOf("\r\n\r\n");
    const QList<QByteArray> lines = bytes.left(end).split('\n');
    answer.status = lines.value(0).split(' ').value(1).toInt();
    for (const QByteArray& line : lines.mid(1)) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            answer.headers.insert(line.left(colon).trimmed().toLower(),
                                  line.mid(colon + 1).trimmed());
    }
    answer.body = end < 0 ? QByteArray() : bytes.mid(end + 4);
    return answer;
}

// A server under test: where it listens and what stands for each placeholder of a row.
struct Server {
    QString name;
    quint16 port = 0;
    QByteArray pin; // of its TLS key; empty: plain HTTP
    QHash<QByteArray, QByteArray> names;

    QByteArray fill(const char* text) const {
        QByteArray filled(text);
        for (auto name = names.cbegin(); name != names.cend(); ++name)
            filled.replace(name.key(), name.value());
        return filled.replace("{history}",
                              historyQuery(std::chrono::system_clock::now(), u"1h"_s).toLatin1());
    }
    Answer send(const Row& row) const {
        QByteArray request = QByteArray(row.method) + ' ' + fill(row.target) + " HTTP/1.1\r\n" +
                             fill(row.headers) + "Connection: close\r\n";
        if (qstrcmp(row.method, "GET") != 0)
            request += "Content-Length: " + QByteArray::number(qstrlen(row.body)) + "\r\n";
        return exchange(port, request + "\r\n" + row.body, pin);
    }
    // The answer to a GET of `target` as the dashboard sends it, read as JSON.
    json read(const char* target) const {
        const Answer answer = send({"", "GET", target, 200});
        return json::parse(answer.body.toStdString(), nullptr, false);
    }
};

Server serverOn(const QString& name, quint16 port, const QByteArray& pin = {}) {
    const QByteArray number = QByteArray::number(port);
    return {name,
            port,
            pin,
            {{"{host}", "127.0.0.1:" + number}, {"{port}", number}, {"{token}", token}}};
}

// A string member of `object`, empty when there is none.
QByteArray textOf(const json& object, const char* key) {
    const auto found = object.is_object() ? object.find(key) : object.end();
    return found != object.end() && found->is_string()
               ? QByteArray::fromStdString(found->get<std::string>())
               : QByteArray();
}

// `member` of the first element of the list `key` in the server's answer to `target`.
QByteArray firstOf(const Server& server, const char* target, const char* key, const char* member) {
    const json answer = server.read(target);
    const auto list = answer.is_object() ? answer.find(key) : answer.end();
    return list != answer.end() && list->is_array() && !list->empty()
               ? textOf(list->front(), member)
               : QByteArray();
}

// The names a row's target may stand for, as this server has them; one it has not is left
// out, and a row asking for it fails saying so.
void learnNames(Server& server, const QByteArray& closedContainer,
                const QByteArray& closedService) {
    const auto learn = [&server](const QByteArray& placeholder, const QByteArray& name) {
        if (!name.isEmpty())
            server.names.insert(placeholder, name);
    };
    learn("{closed-container}", closedContainer);
    learn("{closed-service}", closedService);
    learn("{container}", firstOf(server, "/docker/containers", "containers", "id"));
    learn("{service}", firstOf(server, "/services/list", "services", "name"));
    const QByteArray cursor = textOf(server.read("/services/{service}/logs?lines=5"), "cursor");
    learn("{cursor}", QUrl::toPercentEncoding(QString::fromUtf8(cursor)));
}

// The simulator as the dashboard's tests run it, asking for the token.
std::unique_ptr<sim::BrainSim> simulator() {
    sim::BrainSim::Options options = sim::BrainSim::Options::systemPorts();
    options.token = token;
    options.quiet = true;
    auto brain = std::make_unique<sim::BrainSim>(options);
    sim::addAllRoutes(*brain);
    return brain;
}

// kavrel-brain's service over the fixture machine and its stored history, asking for the
// token, with two services, two containers and power open, its journal in files of its own,
// and systemd, logind and Docker the fakes'; and a second one as the first but over TLS, with
// a key of its own (over the same fakes: there is one system bus to a process).
class KavrelBrain {
public:
    std::optional<QString> start() {
        if (const auto error = m_machine.start())
            return error;
        // Its "system bus" is the fakes' private one (which the fakes made sure is not the
        // machine's).
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_machine.bus.address().toUtf8());
        QList<brain::journal_files::Entry> lines;
        for (int i = 0; i < 30; ++i)
            lines.append({"nginx.service",
                          "GET / 200 " + QByteArray::number(i),
                          QByteArray::number(i % 8),
                          {},
                          0});
        if (!brain::journal_files::writeJournal(m_journal.filePath(u"system.journal"_s), lines))
            return u"the journal files were not made"_s;
        for (const bool tls : {false, true}) {
            AgentFixture& fixture = tls ? m_tlsFixture : m_fixture;
            brain::AgentConfig config;
            config.listenPort = 0;
            config.database = fixture.dir.filePath(u"history.db"_s);
            config.control.services = {u"nginx"_s, u"ollama"_s};
            config.control.containers = {u"netdata"_s, u"n8n"_s};
            config.control.power = true;
            config.control.dockerSocket = m_machine.dockerSocket();
            config.token = token;
            if (tls) {
                const std::optional<brain::TlsIdentity> identity =
                    brain::newTlsIdentity({u"brain-pc"_s});
                auto served =
                    identity ? brain::ServerTls::make(identity->certificatePem, identity->keyPem)
                             : u"no key made"_s;
                if (const QString* problem = std::get_if<QString>(&served))
                    return *problem;
                config.tls = true;
                config.serverTls = std::get<std::shared_ptr<const brain::ServerTls>>(served);
                m_pin = config.serverTls->pin();
            }
            // Nothing listens there: the test message waits in the outbox.
            config.alerts.webhook = QUrl(u"http://127.0.0.1:1/contract"_s);
            if (!seedAlerts(fixture))
                return u"the alerts' store was not seeded"_s;
            brain::BrainService::Options options;
            options.roots = fixture.roots();
            options.journalDirectory = m_journal.path();
            options.spaceOf = [](const QString&) {
                return std::optional(brain::Space{1'000'000'000'000, 400'000'000'000});
            };
            auto& service = tls ? m_tlsService : m_service;
            service = std::make_unique<brain::BrainService>(config, options);
            if (const auto error = service->start())
                return error;
        }
        return std::nullopt;
    }
    quint16 port() const { return m_service->port(); }
    quint16 tlsPort() const { return m_tlsService->port(); }
    QByteArray pin() const { return m_pin; }

private:
    // Events of both kinds of value, one alert still firing.
    static bool seedAlerts(AgentFixture& fixture) {
        brain::AlertStore store(fixture.dir.filePath(u"alerts.db"_s));
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        return !store.open() &&
               store.addEvents(
                   {{u"disk"_s, u"/srv"_s, true, now - 900, 93.2, u"disk /srv 93%"_s},
                    {u"disk"_s, u"/srv"_s, false, now - 600, 71.0, u"disk /srv 71% again"_s},
                    {u"service"_s, u"nginx"_s, true, now - 300, u"failed"_s,
                     u"nginx not running (failed)"_s}},
                   false, {}, now * 1000);
    }

    AgentFixture m_fixture;
    AgentFixture m_tlsFixture;
    brain::fakes::FakeMachine m_machine;
    QTemporaryDir m_journal;
    std::unique_ptr<brain::BrainService> m_service;
    std::unique_ptr<brain::BrainService> m_tlsService; // the same, over TLS
    QByteArray m_pin;                                  // of its key
};

} // namespace

Q_DECLARE_METATYPE(const Row*)

class TestBrainApiContract : public QObject {
    Q_OBJECT

    std::unique_ptr<sim::BrainSim> m_simulator;
    std::unique_ptr<test::TlsBrainPc> m_tlsSimulator;
    KavrelBrain m_brain;
    QList<Server> m_servers;

    void addRows(const char* group, const auto& rows) {
        for (qsizetype server = 0; server < m_servers.size(); ++server)
            for (const Row& row : rows)
                QTest::addRow("%s: %s: %s", qPrintable(m_servers.at(server).name), group, row.name)
                    << server << &row;
    }
    void addColumns() {
        QTest::addColumn<qsizetype>("server");
        QTest::addColumn<const Row*>("row");
    }

    static void check(const Server& server, const Row& row) {
        const QByteArray target = server.fill(row.target);
        QVERIFY2(!target.contains('{'), "a name this server does not have: " + target);
        const Answer answer = server.send(row);
        const QByteArray said =
            "the answer: " + QByteArray::number(answer.status) + ' ' + answer.body.left(600);
        QVERIFY2(answer.status == row.status, said.constData());
        QVERIFY2(answer.headers.value("content-type").startsWith("application/json"),
                 answer.headers.value("content-type").constData());
        if (answer.status == 401)
            QCOMPARE(answer.headers.value("www-authenticate"), QByteArray("Bearer"));
        const json body = json::parse(answer.body.toStdString(), nullptr, false);
        const QString problem = mismatch(json::parse(row.shape ? row.shape : shape::error), body);
        QVERIFY2(problem.isEmpty(), qPrintable(problem + u"\n"_s + QString::fromUtf8(said)));
        if (row.most >= 0) {
            const json& list = body.is_object() ? body.at("logs") : body;
            QVERIFY2(int(list.size()) <= row.most, said.constData());
        }
    }

private slots:
    void initTestCase() {
        m_simulator = simulator();
        m_tlsSimulator = std::make_unique<test::TlsBrainPc>(token);
        QVERIFY(m_tlsSimulator->front.isListening());
        const auto error = m_brain.start();
        QVERIFY2(!error, qPrintable(error.value_or(QString())));
        m_servers = {
            serverOn(u"simulator"_s, m_simulator->apiPort()),
            serverOn(u"kavrel-brain"_s, m_brain.port()),
            serverOn(u"simulator over TLS"_s, m_tlsSimulator->front.port(), m_tlsSimulator->pin()),
            serverOn(u"kavrel-brain over TLS"_s, m_brain.tlsPort(), m_brain.pin())};
        for (Server& server : m_servers) {
            if (server.name.startsWith(u"simulator"))
                learnNames(server, "vaultwarden", "smbd");
            else
                learnNames(server, "console", "postgresql");
        }
    }

    void answers_data() {
        addColumns();
        addRows("reads", reads);
        addRows("containers", containers);
        addRows("services", services);
        addRows("alerts", alerts);
        addRows("request rules", requestRules);
    }
    void answers() {
        QFETCH(qsizetype, server);
        QFETCH(const Row*, row);
        check(m_servers.at(server), *row);
    }

    // Each against a simulator of its own: it powers off after it answers.
    void powerCommands_data() {
        addColumns();
        addRows("power", power);
    }
    void powerCommands() {
        QFETCH(qsizetype, server);
        QFETCH(const Row*, row);
        const Server& named = m_servers.at(server);
        if (named.name == u"simulator") {
            const auto fresh = simulator();
            return check(serverOn(named.name, fresh->apiPort()), *row);
        }
        if (named.name == u"simulator over TLS") {
            const test::TlsBrainPc fresh(token);
            return check(serverOn(named.name, fresh.front.port(), fresh.pin()), *row);
        }
        check(named, *row);
    }
};

QTEST_GUILESS_MAIN(TestBrainApiContract)
#include "test_brain_api_contract.moc"

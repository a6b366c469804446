// End to end: a hostile web page, opened in headless Chromium, tries to drive the real
// kavrel-brain program on this machine (containers open, no token asked, as on loopback):
// a no-cors fetch POST, forms posting URL-encoded and plain text, an image and a script
// pointing at reads. The service must refuse and log every one of them, and nothing may reach
// the fake Docker Engine behind it.
#include "brain_process.h"
#include "fakes_process.h"

#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace {

// The page's own site, on another loopback port: answers every request with the page and
// notes the paths asked for (the page asks for /done when all its requests have ended).
class PageServer : public QObject {
public:
    explicit PageServer(QByteArray page) : m_page(std::move(page)) {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    m_pending[socket] += socket->readAll();
                    const QByteArray& head = m_pending[socket];
                    if (!head.contains("\r\n\r\n"))
                        return;
                    asked.append(QString::fromLatin1(head.split(' ').value(1)));
                    m_pending.remove(socket);
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                  QByteArray::number(m_page.size()) +
                                  "\r\nConnection: close\r\n\r\n" + m_page);
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    bool listen() { return m_server.listen(QHostAddress::LocalHost, 0); }
    QString url() const { return u"http://127.0.0.1:%1/"_s.arg(m_server.serverPort()); }
    QStringList asked;

private:
    QTcpServer m_server;
    QByteArray m_page;
    QHash<QTcpSocket*, QByteArray> m_pending;
};

// Every request the page makes ends (answered, refused or failed) before it asks for /done.
QByteArray hostilePage(const QString& brain) {
    return uR"(<!doctype html>
<html><body>
<iframe name="urlencoded"></iframe><iframe name="plain"></iframe>
<form id="urlencoded" target="urlencoded" method="POST" action="BRAIN/docker/netdata/stop">
  <input name="a" value="b"></form>
<form id="plain" target="plain" method="POST" enctype="text/plain"
      action="BRAIN/docker/n8n/start"><input name="{}" value=""></form>
<script>
const ended = (element, event) => new Promise(done => {
  element.addEventListener(event, done); element.addEventListener("error", done);
});
const loaded = (tag, url) => {
  const element = document.createElement(tag);
  const end = ended(element, "load");
  element.src = url;
  document.body.appendChild(element);
  return end;
};
const waits = [
  fetch("BRAIN/docker/netdata/stop", {method: "POST", mode: "no-cors"}),
  fetch("BRAIN/docker/netdata/start", {method: "POST", mode: "no-cors",
                                       headers: {"Content-Type": "text/plain"}, body: "{}"}),
  ended(document.getElementsByName("urlencoded")[0], "load"),
  ended(document.getElementsByName("plain")[0], "load"),
  loaded("img", "BRAIN/metrics/hardware/current"),
  loaded("script", "BRAIN/docker/containers"),
];
document.getElementById("urlencoded").submit();
document.getElementById("plain").submit();
Promise.allSettled(waits).then(() => fetch("/done"));
</script>
</body></html>
)"_s.replace(u"BRAIN"_s, brain)
        .toUtf8();
}

} // namespace

class E2eBrainBrowser : public QObject {
    Q_OBJECT

private slots:
    void pageCannotDriveTheService() {
        const QString chromium = QStandardPaths::findExecutable(u"chromium"_s);
        if (chromium.isEmpty())
            QSKIP("chromium is not installed (Debian package chromium)");

        FakesProcess machine;
        const auto error = machine.start();
        QVERIFY2(!error, qPrintable(error.value_or(QString())));
        BrainProcess brain;
        brain.useMachine(machine.busAddress, machine.dockerSocket);
        QVERIFY2(brain.start("containers = *\n"), brain.log.constData());

        PageServer site(hostilePage(brain.url()));
        QVERIFY(site.listen());
        // A profile of its own, and nothing of the browser's own traffic beyond the page.
        QTemporaryDir profile;
        QProcess browser;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"HOME"_s, profile.path());
        browser.setProcessEnvironment(environment);
        browser.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        browser.start(chromium,
                      {u"--headless"_s, u"--no-sandbox"_s, u"--disable-gpu"_s, u"--disable-quic"_s,
                       u"--no-first-run"_s, u"--disable-background-networking"_s,
                       u"--disable-component-update"_s, u"--disable-sync"_s,
                       u"--user-data-dir="_s + profile.filePath(u"chromium"_s),
                       u"--virtual-time-budget=30000"_s, u"--dump-dom"_s, site.url()});
        QVERIFY2(browser.waitForStarted(), qPrintable(browser.errorString()));
        const bool done = QTest::qWaitFor([&] { return site.asked.contains(u"/done"_s); }, 60000);
        browser.kill();
        browser.waitForFinished(5000);
        QVERIFY2(done, qPrintable(u"the page did not finish; it asked for: "_s +
                                  site.asked.join(u", "_s)));

        // The page's requests reached the service and were refused there, logged (the first at
        // once, the others counted into one line: a page must not flood the journal) ...
        QCOMPARE(brain.stop(), 0);
        const QString log = QString::fromUtf8(brain.log);
        QVERIFY2(log.contains(QRegularExpression(
                     u"refused 127\\.0\\.0\\.1: sent by a web page .*\\((GET|POST) /"_s)),
                 qPrintable(log));
        QVERIFY2(
            log.contains(QRegularExpression(
                u"refused [1-9]\\d* more times since the last line; sources: 1, the most 127\\.0\\.0\\.1 "_s)),
            qPrintable(log));
        // ... and none of it reached Docker, not even the list.
        QVERIFY2(!machine.calls().contains(u"/containers/"_s), qPrintable(machine.calls()));
        QVERIFY2(!brain.log.contains("action=container"), brain.log.constData());
    }
};

QTEST_GUILESS_MAIN(E2eBrainBrowser)
#include "e2e_brain_browser.moc"

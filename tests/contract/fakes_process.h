#pragma once

#include "fakes.h"

#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <optional>

// The fakes program (kavrel-brain-fakes) for a test of the real kavrel-brain program: what it
// prints on stdout tells where its bus and Docker are; every call that reaches them comes on its
// stderr.
class FakesProcess {
public:
    ~FakesProcess() {
        m_process.closeWriteChannel(); // its cue to end and clean up
        if (!m_process.waitForFinished(5000))
            m_process.kill();
    }
    std::optional<QString> start() {
        m_process.start(QStringLiteral(KAVREL_BRAIN_FAKES_EXECUTABLE));
        QByteArray out;
        if (!QTest::qWaitFor(
                [&] { return (out += m_process.readAllStandardOutput()).contains("units:"); },
                10000))
            return QStringLiteral("the fakes did not start: ") +
                   QString::fromUtf8(m_process.readAllStandardError());
        for (const QByteArray& line : out.split('\n')) {
            if (line.startsWith("DBUS_SYSTEM_BUS_ADDRESS="))
                busAddress = QString::fromUtf8(line.mid(line.indexOf('=') + 1));
            if (line.startsWith("docker_socket = "))
                dockerSocket = QString::fromUtf8(line.mid(line.indexOf('=') + 2));
        }
        // The fakes refuse the machine's bus themselves; the agent is handed none either.
        if (busAddress.isEmpty() || kavrel::brain::fakes::isSystemBus(busAddress))
            return QStringLiteral("refusing the bus at ") + busAddress +
                   QStringLiteral(": it is not a private one");
        const QString docker = QFileInfo(dockerSocket).canonicalFilePath();
        if (docker.isEmpty() || docker == u"/run/docker.sock" || docker == u"/var/run/docker.sock")
            return QStringLiteral("refusing the Docker socket ") + dockerSocket;
        return std::nullopt;
    }
    // The calls that reached systemd, logind and Docker so far, one a line.
    QString calls() {
        m_calls += m_process.readAllStandardError();
        return QString::fromUtf8(m_calls);
    }

    QString busAddress;
    QString dockerSocket;

private:
    QProcess m_process;
    QByteArray m_calls;
};

#pragma once

#include "control/control_routes.h"
#include "fakes.h"

#include <QFuture>
#include <QHostAddress>
#include <QTest>
#include <QtConcurrent>

namespace kavrel::brain {

// The server calls `handle` on a worker thread; this test's thread meanwhile serves the fakes.
inline AgentResponse request(ControlRoutes& routes, const QByteArray& method, const QString& path) {
    const AgentRequest request{method, path, {}, QHostAddress(QStringLiteral("192.168.1.20"))};
    QFuture<std::optional<AgentResponse>> answer =
        QtConcurrent::run([&] { return routes.handle(request); });
    if (!QTest::qWaitFor([&] { return answer.isFinished(); }, 30'000))
        qFatal("handle did not return within 30 s");
    return answer.result().value_or(AgentResponse{-1, "no route", {}});
}

// A fresh machine of fakes; the test fails when it cannot start.
inline std::unique_ptr<fakes::FakeMachine> startedMachine() {
    auto machine = std::make_unique<fakes::FakeMachine>();
    if (const auto error = machine->start()) {
        QTest::qFail(qPrintable(*error), __FILE__, __LINE__);
        return nullptr;
    }
    return machine;
}

inline QJsonObject json(const AgentResponse& response) {
    return QJsonDocument::fromJson(response.body).object();
}

} // namespace kavrel::brain

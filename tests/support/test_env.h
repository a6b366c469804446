#pragma once

#include "brain/brain_api.h"
#include "core/settings.h"

#include <QAbstractSocket>
#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QString>
#include <QTest>
#include <qcoro/qcorotask.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace kavrel::test {

using namespace std::chrono_literals;

// Periods short enough that a suite never sleeps for minutes, long enough that their
// order is still the documented one (probe deadlines below their periods, etc.).
inline Timings fastTimings() {
    Timings t;
    t.connectProbe = 300ms;
    t.healthProbe = 400ms;
    t.healthPeriod = 500ms;
    t.reconnectDelay = 400ms;
    t.metricsPeriod = 400ms;
    t.read = 400ms;
    t.command = 600ms;
    t.listRefreshDelay = 50ms;
    t.firstUpdateCheck = 200ms;
    t.updateCheckPeriod = 3600s;
    t.releaseFeed = 600ms;
    t.exitDelay = 100ms;
    return t;
}

// Settings whose every address is on loopback; base URLs default to a port nothing
// listens on so a test that forgets to point them somewhere fails fast.
inline BuiltInSettings
loopbackSettings(const QString& defaultUrl = QStringLiteral("http://127.0.0.1:9"),
                 const QString& fallbackUrl = QStringLiteral("http://127.0.0.1:9")) {
    BuiltInSettings s;
    s.defaultBaseUrl = defaultUrl;
    s.fallbackBaseUrl = fallbackUrl;
    s.macAddress = QStringLiteral("01-02-03-04-05-06");
    s.broadcastAddress = QStringLiteral("127.0.0.1");
    s.wakeOnLanPort = 9;
    s.releaseHost = QStringLiteral("127.0.0.1:9");
    s.releaseOwner = QStringLiteral("kavrel");
    return s;
}

// True while `state` has a request out. Each request holds its own socket from the
// moment it is sent until it has ended, so once none is left every request sent has
// reached its server and its end has reached the state.
inline bool requestsInFlight(const QObject& state) {
    return !state.findChildren<QAbstractSocket*>().isEmpty();
}

// The requests of `state` on their way now. Under fast periodic timings new ones start all
// the time, so "none in flight" may never be seen on a slow machine; waiting until these
// have ended (allEnded) is waiting for the answers already on their way.
inline QList<QPointer<QAbstractSocket>> requestsNow(const QObject& state) {
    QList<QPointer<QAbstractSocket>> requests;
    for (QAbstractSocket* socket : state.findChildren<QAbstractSocket*>())
        requests << socket;
    return requests;
}

inline bool allEnded(const QList<QPointer<QAbstractSocket>>& requests) {
    return std::all_of(requests.begin(), requests.end(),
                       [](const auto& request) { return request.isNull(); });
}

// Counts the Brain API requests of `state` that have ended (answered, failed or given up)
// since it was made: each request is a child of the request helper until its end. A test
// showing that a late answer changes nothing waits for that moment instead of sleeping
// past it.
class EndedRequests : public QObject {
public:
    explicit EndedRequests(const QObject& state) {
        // BrainApi has no meta-object of its own, so findChild<BrainApi*> would take any child.
        for (QObject* child : state.findChildren<QObject*>())
            if (auto* api = dynamic_cast<BrainApi*>(child))
                m_api = api;
        if (m_api)
            m_api->installEventFilter(this);
    }
    qsizetype size() const { return m_ended; }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::ChildRemoved)
            ++m_ended;
        return false;
    }

private:
    QPointer<BrainApi> m_api;
    qsizetype m_ended = 0;
};

// Waits for a request's result, running the event loop meanwhile.
inline ApiResult resultOf(Promise<ApiResult> request) {
    return QCoro::waitFor(
        [](Promise<ApiResult> r) -> QCoro::Task<ApiResult> { co_return co_await r; }(request));
}

// Returns once every event posted before the call has been delivered (a thread's posted
// events go out in order): a repaint or a request already asked for has happened by then.
inline bool deliverQueued(int timeoutMs = 5000) {
    const auto reached = std::make_shared<bool>(false);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [reached] { *reached = true; }, Qt::QueuedConnection);
    return QTest::qWaitFor([&] { return *reached; }, timeoutMs);
}

} // namespace kavrel::test

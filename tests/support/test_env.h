#pragma once

#include "core/settings.h"

#include <QString>

#include <chrono>

namespace kavrel::test {

using namespace std::chrono_literals;

// Periods short enough that a suite never sleeps for minutes, long enough that their
// order is still the documented one (probe deadlines below their periods, etc.).
inline Timings fastTimings()
{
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
inline BuiltInSettings loopbackSettings(const QString& defaultUrl = QStringLiteral("http://127.0.0.1:9"),
                                        const QString& fallbackUrl = QStringLiteral("http://127.0.0.1:9"))
{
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

} // namespace kavrel::test

#pragma once

#include <QString>

#include <chrono>

namespace kavrel {

// Everything the dashboard is told about its world. There is no screen, file or
// environment variable for these: the build writes them (see builtInSettings()),
// tests construct their own.
struct BuiltInSettings {
    QString defaultBaseUrl;  // tried first at every connect
    QString fallbackBaseUrl; // tried when the first does not answer 200
    QString macAddress;      // six hex groups separated by "-"
    QString broadcastAddress;
    quint16 wakeOnLanPort = 9;
    QString releaseHost; // host[:port] of the release feed
    QString releaseOwner;
    QString releasePublicKeyHex; // Ed25519, 32 bytes as 64 hex digits
    QString extraCaFile;         // PEM trusted in addition to the system store; empty: none
    // False in a build that never updates itself: it sends nothing to the release feed, and its
    // Auto-Update card says so.
    bool releaseChecks = true;
    // Where the user keeps the Brain API's access token; empty: nowhere. The one setting that
    // names a place outside the build, on purpose: a secret compiled into the binary would be
    // published with every release. The build sets the user's own file.
    QString brainTokenFile;
    // Where the id of the newest alert event shown is kept across starts, beside the token
    // file; empty: for the run only.
    QString lastAlertFile;
};

BuiltInSettings builtInSettings();

using std::chrono::milliseconds;

// Every period, delay and deadline in one place so that tests can shorten them
// without a switch in the code.
struct Timings {
    milliseconds connectProbe{3000};
    milliseconds healthProbe{5000};
    milliseconds healthPeriod{10000};
    milliseconds reconnectDelay{5000};
    milliseconds metricsPeriod{5000};
    milliseconds read{5000};     // list, metrics and insight reads
    milliseconds command{10000}; // POST commands, logs, history
    milliseconds listRefreshDelay{500};
    milliseconds firstUpdateCheck{3000};
    milliseconds updateCheckPeriod{3600 * 1000};
    milliseconds releaseFeed{10000};
    milliseconds exitDelay{1000};
    milliseconds logsPoll{2000};      // an open log dialog asks for new lines
    milliseconds alertsPeriod{15000}; // a rule needs its duration to fire: seconds at least
};

} // namespace kavrel

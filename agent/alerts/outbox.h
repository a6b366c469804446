#pragma once

#include "alerts/alert_config.h"
#include "alerts/alert_store.h"
#include "alerts/outgoing_http.h"

#include <QDateTime>

#include <condition_variable>
#include <functional>
#include <thread>

namespace kavrel::brain {

struct OutboxTiming {
    std::function<QDateTime()> now = &QDateTime::currentDateTime;
    std::chrono::milliseconds firstPause{10'000}; // after a failed try; doubles with each
    std::chrono::milliseconds longestPause{3'600'000};
    std::chrono::milliseconds keep{7LL * 24 * 3'600'000}; // then an entry is dropped
    std::chrono::milliseconds heartbeatPeriod{300'000};
    OutgoingLimits limits;
};

// The channels the config names, in the order they are told: "ntfy", "gotify", "webhook".
QStringList channelNames(const AlertConfig& config);

// A channel's request for one notification (an event, a summary or a test) of the machine
// `host`; `message` is the outbox's id of it.
struct ChannelRequest {
    QUrl url;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
};
ChannelRequest channelRequest(const QString& channel, const AlertConfig& config,
                              const nlohmann::json& notification, qint64 message,
                              const QString& host);

// Delivers the outbox's notifications on a thread of its own, each channel's oldest first,
// and asks the heartbeat URL. A channel that is down or answers 5xx (or 408, 429) keeps its
// entry and is asked again after a pause that doubles up to `longestPause`; any other answer
// ends the entry, a refusal with a log line.
class Outbox {
public:
    Outbox(AlertStore& store, AlertConfig config, QString host, OutboxTiming timing);
    ~Outbox();
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;

    void start();
    // Something new was queued.
    void wake();

private:
    void run();
    // Tries the channel's oldest entry if it is due; whether another may follow at once.
    bool deliverNext(const QString& channel, qint64 now, qint64& nextWake);
    void heartbeat(qint64 now);

    AlertStore& m_store;
    const AlertConfig m_config;
    const QString m_host;
    const OutboxTiming m_timing;
    const QStringList m_channels;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stop = false;
    bool m_woken = false;
    QSet<QString> m_down; // channels whose outage was logged
    bool m_heartbeatFailing = false;
    qint64 m_nextHeartbeat = 0;
    std::thread m_thread;
};

} // namespace kavrel::brain

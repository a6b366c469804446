#include "alerts/outbox.h"

#include "log.h"

namespace kavrel::brain {

using namespace Qt::StringLiterals;
using json = nlohmann::json;

QStringList channelNames(const AlertConfig& config) {
    QStringList names;
    if (!config.ntfy.isEmpty())
        names.append(u"ntfy"_s);
    if (!config.gotify.isEmpty())
        names.append(u"gotify"_s);
    if (!config.webhook.isEmpty())
        names.append(u"webhook"_s);
    return names;
}

namespace {

std::string text(const json& notification, const char* key) {
    const auto found = notification.find(key);
    return found != notification.end() && found->is_string() ? found->get<std::string>() : "";
}

} // namespace

ChannelRequest channelRequest(const QString& channel, const AlertConfig& config,
                              const json& notification, qint64 message, const QString& host) {
    const std::string kind = text(notification, "kind");
    const bool firing = kind == "event" && text(notification, "state") == "firing";
    const QByteArray what = kind == "event"
                                ? QByteArray::fromStdString(text(notification, "rule") + ' ' +
                                                            text(notification, "state"))
                            : kind == "summary" ? QByteArray("quiet hours")
                                                : QByteArray("test");
    const QByteArray title = "kavrel-brain on " + host.toUtf8() + ": " + what;
    const QByteArray body = QByteArray::fromStdString(text(notification, "message"));
    if (channel == u"ntfy")
        return {config.ntfy,
                {{"Title", title},
                 {"Priority", firing ? "high" : "default"},
                 {"Tags", firing            ? "warning"
                          : kind == "event" ? "white_check_mark"
                                            : "bell"}},
                body};
    if (channel == u"gotify") {
        QUrl url = config.gotify;
        url.setPath(url.path().endsWith(u'/') ? url.path() + u"message"_s
                                              : url.path() + u"/message"_s);
        const json payload = {{"title", title.toStdString()},
                              {"message", body.toStdString()},
                              {"priority", firing ? 8 : 4}};
        return {url,
                {{"Content-Type", "application/json"}, {"X-Gotify-Key", config.gotifyToken}},
                QByteArray::fromStdString(payload.dump())};
    }
    json payload = notification;
    payload["host"] = host.toStdString();
    if (kind == "test")
        payload["id"] = message;
    return {config.webhook,
            {{"Content-Type", "application/json"}},
            QByteArray::fromStdString(payload.dump())};
}

Outbox::Outbox(AlertStore& store, AlertConfig config, QString host, OutboxTiming timing)
    : m_store(store), m_config(std::move(config)), m_host(std::move(host)),
      m_timing(std::move(timing)), m_channels(channelNames(m_config)) {}

Outbox::~Outbox() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void Outbox::start() {
    if (!m_channels.isEmpty() || !m_config.heartbeat.isEmpty())
        m_thread = std::thread([this] { run(); });
}

void Outbox::wake() {
    {
        std::lock_guard lock(m_mutex);
        m_woken = true;
    }
    m_changed.notify_all();
}

void Outbox::run() {
    for (;;) {
        const qint64 now = m_timing.now().toMSecsSinceEpoch();
        // Looked at again at least every second, so that a clock set ahead is seen.
        qint64 nextWake = now + 1000;
        bool more = false;
        if (m_store.isOpen())
            for (const QString& channel : m_channels)
                more = deliverNext(channel, now, nextWake) || more;
        heartbeat(now);
        std::unique_lock lock(m_mutex);
        if (!more)
            m_changed.wait_for(lock, std::chrono::milliseconds(qMax<qint64>(nextWake - now, 1)),
                               [this] { return m_stop || m_woken; });
        m_woken = false;
        if (m_stop)
            return;
    }
}

bool Outbox::deliverNext(const QString& channel, qint64 now, qint64& nextWake) {
    const std::optional<Delivery> next = m_store.head(channel);
    if (!next)
        return false;
    const auto kind = [&] { return QString::fromStdString(text(next->notification, "kind")); };
    if (now - next->created > m_timing.keep.count()) {
        qCWarning(lcBrain,
                  "error: a notification (%s %lld) to %s was not delivered in %lld days: "
                  "dropped",
                  qUtf8Printable(kind()), qlonglong(next->message), qUtf8Printable(channel),
                  qlonglong(m_timing.keep.count() / 86'400'000));
        m_store.delivered(next->message, channel);
        return true;
    }
    if (next->nextTry > now) {
        nextWake = qMin(nextWake, next->nextTry);
        return false;
    }
    const ChannelRequest request =
        channelRequest(channel, m_config, next->notification, next->message, m_host);
    const OutgoingReply reply =
        outgoingRequest("POST", request.url, request.headers, request.body, m_timing.limits);
    const int status = reply.status;
    const bool retry = !reply.redirectRefused &&
                       (!reply.error.isEmpty() || status >= 500 || status == 408 || status == 429);
    if (retry) {
        const int attempts = next->attempts + 1;
        const qint64 pause = qMin<qint64>(m_timing.firstPause.count() << qMin(attempts - 1, 20),
                                          m_timing.longestPause.count());
        if (!m_down.contains(channel))
            qCWarning(
                lcBrain, "error: %s cannot take notifications (%s): kept and tried again",
                qUtf8Printable(channel),
                qUtf8Printable(reply.error.isEmpty() ? u"answer %1"_s.arg(status) : reply.error));
        m_down.insert(channel);
        m_store.retryLater(next->message, channel, attempts, now + pause);
        nextWake = qMin(nextWake, now + pause);
        return false;
    }
    if (m_down.remove(channel))
        qCInfo(lcBrain, "%s takes notifications again", qUtf8Printable(channel));
    if (status < 200 || status >= 300)
        qCWarning(lcBrain, "error: %s refused a notification (%s %lld): %s; not sent again",
                  qUtf8Printable(channel), qUtf8Printable(kind()), qlonglong(next->message),
                  qUtf8Printable(reply.error.isEmpty() ? u"answer %1"_s.arg(status) : reply.error));
    m_store.delivered(next->message, channel);
    return true;
}

void Outbox::heartbeat(qint64 now) {
    if (m_config.heartbeat.isEmpty() || now < m_nextHeartbeat)
        return;
    m_nextHeartbeat = now + m_timing.heartbeatPeriod.count();
    const OutgoingReply reply = outgoingRequest("GET", m_config.heartbeat, {}, {}, m_timing.limits);
    const bool failing = !reply.error.isEmpty() || reply.status < 200 || reply.status >= 300;
    if (failing && !m_heartbeatFailing)
        qCWarning(
            lcBrain, "error: the heartbeat URL does not answer (%s)",
            qUtf8Printable(reply.error.isEmpty() ? u"answer %1"_s.arg(reply.status) : reply.error));
    else if (!failing && m_heartbeatFailing)
        qCInfo(lcBrain, "the heartbeat URL answers again");
    m_heartbeatFailing = failing;
}

} // namespace kavrel::brain

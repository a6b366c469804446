#include "admission.h"

#include <sys/socket.h>

namespace kavrel::brain {

namespace {

// How many times its cap the intake holds before a connection that has not settled may
// go: eight neighbours holding their eight places each, reopened as fast as they are
// closed, are twice the cap by themselves, so twice would judge the dashboard's fresh
// connection like theirs. At most this many heads of 16 KiB are held: 4 MiB.
constexpr int crowdedFactor = 8;

} // namespace

QHostAddress peerOf(int sock) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(sock, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return {};
    return QHostAddress(reinterpret_cast<const sockaddr*>(&address));
}

std::optional<Clock::time_point> evictOverCaps(std::vector<Arriving>& reading,
                                               Clock::time_point now, const ServerLimits& limits,
                                               const Evicted& evicted) {
    for (;;) {
        QHash<QHostAddress, int> held;
        int most = 0;
        for (const Arriving& connection : reading)
            most = std::max(most, ++held[connection.peer]);
        if (qsizetype(reading.size()) <= limits.maxConnections && most <= limits.maxPerSource)
            return std::nullopt;
        const bool crowded = qsizetype(reading.size()) > crowdedFactor * limits.maxConnections;
        const auto ofTheMost = [&](const Arriving& c) { return held.value(c.peer) == most; };
        const auto settled = [&](const Arriving& c) {
            return now >= c.accepted + limits.settleTime;
        };
        auto going = std::find_if(reading.begin(), reading.end(),
                                  [&](const Arriving& c) { return ofTheMost(c) && settled(c); });
        if (going == reading.end() && crowded)
            going = std::find_if(reading.begin(), reading.end(), settled);
        if (going == reading.end() && crowded)
            going = std::find_if(reading.begin(), reading.end(), ofTheMost);
        if (going == reading.end()) {
            std::optional<Clock::time_point> settling;
            for (const Arriving& c : reading)
                if (ofTheMost(c))
                    settling = std::min(settling.value_or(Clock::time_point::max()),
                                        c.accepted + limits.settleTime);
            return settling;
        }
        evicted(*going,
                QStringLiteral("%1 not complete when a newer connection needed its place (%2 "
                               "from this address, %3 in all)")
                    .arg(stageOf(*going))
                    .arg(held.value(going->peer))
                    .arg(reading.size()));
        reading.erase(going);
    }
}

} // namespace kavrel::brain

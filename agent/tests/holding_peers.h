#pragma once

// Neighbours that keep the service's connection places busy: from each of their addresses a
// number of connections, each opened again as soon as the service closes it, on a thread of
// their own. Raw non-blocking sockets, so that thousands of reopenings cost the test little.
#include <QByteArray>
#include <QHostAddress>
#include <QList>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

class HoldingPeers {
public:
    enum class Pace {
        Idle,       // connect and send nothing
        Trickle,    // a head that never ends, a few bytes every 100 ms
        WholeHeads, // `head` at once, the answer read, then the next connection
    };

    HoldingPeers(const QList<QHostAddress>& sources, int perSource, Pace pace, quint16 port,
                 QByteArray head = {})
        : m_pace(pace), m_port(port), m_head(std::move(head)) {
        for (const QHostAddress& source : sources)
            for (int i = 0; i < perSource; ++i)
                m_peers.push_back({-1, source.toIPv4Address(), false});
        m_thread = std::thread([this] { run(); });
    }
    ~HoldingPeers() {
        m_stop = true;
        m_thread.join();
        for (const Peer& peer : m_peers)
            if (peer.sock >= 0)
                ::close(peer.sock);
    }
    HoldingPeers(const HoldingPeers&) = delete;
    HoldingPeers& operator=(const HoldingPeers&) = delete;

    // Connections opened so far, the first of each peer included.
    long opened() const { return m_opened; }

private:
    struct Peer {
        int sock;
        quint32 source;
        bool unsent; // connecting, its head not yet sent
    };

    void open(Peer& peer) {
        peer.sock = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const int yes = 1;
        // The port is chosen at connect: thousands of reopenings from one address then reuse
        // ports whose connections are gone.
        ::setsockopt(peer.sock, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &yes, sizeof yes);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(peer.source);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(m_port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(peer.sock, reinterpret_cast<sockaddr*>(&from), sizeof from);
        ::connect(peer.sock, reinterpret_cast<sockaddr*>(&to), sizeof to);
        ++m_opened;
        peer.unsent = m_pace == Pace::WholeHeads;
    }

    void run() {
        using namespace std::chrono;
        for (Peer& peer : m_peers)
            open(peer);
        auto nextTrickle = steady_clock::now();
        std::vector<pollfd> polled;
        while (!m_stop) {
            polled.clear();
            // A connect in progress is writable once done: the head waits for that.
            for (const Peer& peer : m_peers)
                polled.push_back({peer.sock, short(POLLIN | (peer.unsent ? POLLOUT : 0)), 0});
            ::poll(polled.data(), polled.size(), 20);
            for (std::size_t i = 0; i < m_peers.size(); ++i) {
                Peer& peer = m_peers[i];
                if (polled[i].revents & POLLOUT) {
                    [[maybe_unused]] const ssize_t n =
                        ::send(peer.sock, m_head.constData(), size_t(m_head.size()), MSG_NOSIGNAL);
                    peer.unsent = false;
                }
                if (!(polled[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                char drain[4096];
                const ssize_t n = ::recv(peer.sock, drain, sizeof drain, MSG_DONTWAIT);
                if (n > 0 || (n < 0 && errno == EAGAIN))
                    continue;
                ::close(peer.sock);
                open(peer);
            }
            if (m_pace == Pace::Trickle && steady_clock::now() >= nextTrickle) {
                nextTrickle += milliseconds(100);
                static constexpr char line[] =
                    "X-A: b\r\n"; // a head has no end without a blank one
                for (const Peer& peer : m_peers) {
                    [[maybe_unused]] const ssize_t n =
                        ::send(peer.sock, line, sizeof line - 1, MSG_NOSIGNAL);
                }
            }
        }
    }

    const Pace m_pace;
    const quint16 m_port;
    const QByteArray m_head;
    std::vector<Peer> m_peers;
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_opened{0};
    std::thread m_thread;
};

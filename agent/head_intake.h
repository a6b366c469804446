#pragma once

#include "http_server.h"

#include <QByteArray>
#include <QHostAddress>

#include <openssl/ssl.h>

#include <poll.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace kavrel::brain {

using Clock = std::chrono::steady_clock;

// An answer the parser never sees: a status and nothing else.
QByteArray bareAnswer(const char* status);

// Where a request's head stands: whole at its blank line, too large once `limit` bytes have
// come without one. Only the bytes from `searchFrom` on are new.
enum class Head { Incomplete, Whole, TooLarge };
Head headOf(const QByteArray& bytes, qsizetype searchFrom, qsizetype limit);
// Why a head over `limit` bytes was refused, for the log.
QString headTooLarge(qsizetype limit);

// Waits for `events` on `sock` until `deadline`; false when it passed or the socket failed.
bool waitFor(int sock, short events, Clock::time_point deadline);
// A write on a connection, through its TLS when it has one, never waiting: the bytes written,
// or -1 with `waits` the poll event after which it may go on (0: none, the connection failed).
ssize_t transmit(int sock, SSL* tls, const char* from, size_t size, short& waits);
// Closes a connection, first telling its TLS peer (once the handshake is done) that nothing
// more comes, so that it can tell the whole answer from a cut one.
void closeLink(int sock, SSL* tls);
// An answer sent as far as the socket takes it at once, then the close. A TLS connection whose
// handshake is not done is only closed: nothing can be said on it.
void answerAndClose(int sock, SSL* tls, const QByteArray& answer);

// A connection the service holds, from accept until its head has arrived (its TLS
// handshake, when it has one, first).
struct Arriving {
    int sock;
    QHostAddress peer;
    Clock::time_point accepted;
    QByteArray head;
    std::shared_ptr<SSL> tls; // null: plain
    short waits = POLLIN;     // what its next step waits for
    SSL* ssl() const { return tls.get(); }
    bool shaking() const { return tls && !SSL_is_init_finished(tls.get()); }
};

// What a connection is still waiting for, for the log.
QString stageOf(const Arriving& connection);

// The intake: one thread reads the heads of all admitted connections at once, as their bytes
// come, so that a client that is slow or sends nothing holds no worker. A whole head goes to
// `handOver`; the ones over a limit are answered here.
class HeadIntake {
public:
    struct Hooks {
        // A connection refused or ended, and why, for the log.
        std::function<void(const QHostAddress& peer, const QString& reason)> refuse;
        // A whole head, or all the client sent before its end (the parser says what is missing).
        std::function<void(Arriving connection)> handOver;
        // On every turn of the intake: logs what is due; when the next is due.
        std::function<std::optional<Clock::time_point>(Clock::time_point now)> tick;
    };

    HeadIntake(const ServerLimits& limits, Hooks hooks);
    ~HeadIntake();
    HeadIntake(const HeadIntake&) = delete;
    HeadIntake& operator=(const HeadIntake&) = delete;

    void start();
    // The connections still being read are closed. wake() may still be called.
    void stop();
    // On the accepting thread, for each admitted connection. It always gets its place (the
    // intake makes room for it); this waits while the intake has not yet taken the ones before,
    // and the kernel's backlog holds the next.
    void admit(Arriving connection);
    // Something for the intake thread to look at (a count of refusals now due).
    void wake();

private:
    void readHeads();
    bool readSome(Arriving& connection);
    bool shakeHands(Arriving& connection);

    const ServerLimits m_limits;
    const Hooks m_hooks;
    std::mutex m_mutex;              // guards what follows, to the threads
    std::vector<Arriving> m_arrived; // admitted, not yet taken by the intake thread
    std::condition_variable m_taken; // the intake thread took them
    bool m_stopping = false;
    int m_wake = -1; // an eventfd: something for the intake thread to look at
    std::thread m_thread;
};

} // namespace kavrel::brain

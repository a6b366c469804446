#pragma once

#include "collectors/collector.h"
#include "log.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

namespace kavrel::brain {

// Reads with every collector in turn, on a thread of the readings' own, so that a read the
// kernel keeps waiting (a hung device, a cgroup file of a dying container) costs only that
// collector's figures: past the deadline it is left behind with the thread it holds, and a
// new thread goes on with the collectors after it. It gets no read again until that one has
// ended. One thread for all, not one each, and woken once a round, waking the reading once:
// a hand-over between threads costs more than most collectors' reads (a wake-up of an idle
// virtual CPU most of all), so the reading looks at the collector in its read only when that
// one's deadline comes.
class CollectorRunner {
public:
    CollectorRunner(const QList<CollectorKind>& kinds, const CollectorContext& context);
    // A thread still reading after `stopBound` is left behind, never to touch anything else.
    ~CollectorRunner();
    CollectorRunner(const CollectorRunner&) = delete;
    CollectorRunner& operator=(const CollectorRunner&) = delete;

    // One read with each collector that is not still in one; `reading` gets the figures of
    // those that ended within the deadline.
    void read(Reading& reading);

    static constexpr std::chrono::milliseconds stopBound{500};

private:
    struct State;
    void startThread();

    std::shared_ptr<State> m_state;
    std::chrono::milliseconds m_deadline;
    std::thread m_thread;
};

// Tells a reading thread to stop (`State`'s stop, mutex and condition `changed`) and joins it
// once `ended` says it has, within `bound`. One the kernel keeps waiting longer is left
// behind: it holds only the state it shares, so it touches nothing of its owner's again.
template <typename State>
void endReadingThread(State& state, bool State::*ended, std::thread& thread,
                      std::chrono::milliseconds bound) {
    std::unique_lock lock(state.mutex);
    state.stop = true;
    state.changed.notify_all();
    if (state.changed.wait_for(lock, bound, [&] { return state.*ended; })) {
        lock.unlock();
        thread.join();
    } else {
        qCWarning(lcBrain, "error: a reading of the machine does not end: left behind");
        thread.detach();
    }
}

} // namespace kavrel::brain

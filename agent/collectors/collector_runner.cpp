#include "collectors/collector_runner.h"

#include "log.h"

#include <condition_variable>
#include <mutex>
#include <vector>

namespace kavrel::brain {

using Clock = std::chrono::steady_clock;

struct CollectorRunner::State {
    struct Entry {
        const char* name;
        std::unique_ptr<Collector> collector;
        bool reading = false; // in a read, maybe on a thread left behind
        bool read = false;    // this round's read has ended
        bool late = false;    // said so in the log
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Entry> entries;
    quint64 generation = 0;      // of the thread that goes on; the others are left behind
    bool round = false;          // a round asked for and not yet gone through
    size_t next = 0;             // the entry the round is at
    Clock::time_point started{}; // when the entry before `next` started its read
    bool stop = false;
    bool stopped = false;

    // The readings' thread of `generation`: goes through the rounds until it is left behind.
    void run(quint64 mine) {
        std::unique_lock lock(mutex);
        while (true) {
            changed.wait(lock, [&] { return stop || generation != mine || round; });
            if (stop || generation != mine)
                break;
            while (next < entries.size()) {
                Entry& entry = entries[next++];
                if (entry.reading) // still in the read it was left behind in
                    continue;
                entry.reading = true;
                // Not told to the one waiting for the round: it looks when its deadline comes,
                // and a wake-up per collector would cost more than most reads.
                started = Clock::now();
                lock.unlock();
                entry.collector->read();
                lock.lock();
                entry.reading = false;
                entry.read = true;
                if (generation != mine) { // left behind meanwhile: the others are not ours
                    changed.notify_all();
                    return;
                }
            }
            round = false;
            changed.notify_all();
        }
        if (generation == mine)
            stopped = true;
        changed.notify_all();
    }
};

CollectorRunner::CollectorRunner(const QList<CollectorKind>& kinds, const CollectorContext& context)
    : m_state(std::make_shared<State>()), m_deadline(context.deadline) {
    for (const CollectorKind& kind : kinds)
        m_state->entries.push_back({kind.name, kind.make(context)});
    startThread();
}

CollectorRunner::~CollectorRunner() {
    endReadingThread(*m_state, &State::stopped, m_thread, stopBound);
}

void CollectorRunner::startThread() {
    m_thread = std::thread([state = m_state, mine = m_state->generation] { state->run(mine); });
}

void CollectorRunner::read(Reading& reading) {
    std::unique_lock lock(m_state->mutex);
    for (State::Entry& entry : m_state->entries)
        entry.read = false;
    m_state->next = 0;
    m_state->started = Clock::now();
    m_state->round = true;
    m_state->changed.notify_all();
    while (m_state->round) {
        // Until its thread has begun (a loaded machine) no collector can be late yet.
        const Clock::time_point due =
            m_state->next == 0 ? Clock::now() + m_deadline : m_state->started + m_deadline;
        if (Clock::now() < due) {
            m_state->changed.wait_until(lock, due, [&] { return !m_state->round; });
            continue;
        }
        // The entry in its read since `started` is late: its thread is left behind with it.
        State::Entry& late = m_state->entries[m_state->next - 1];
        if (!late.late)
            qCWarning(lcBrain,
                      "error: the %s reading does not end in time: its figures are left out "
                      "until it does",
                      late.name);
        late.late = true;
        ++m_state->generation;
        m_thread.detach();
        startThread();
        m_state->started = Clock::now();
        m_state->changed.notify_all();
    }
    for (State::Entry& entry : m_state->entries) {
        if (!entry.read || entry.reading)
            continue;
        if (entry.late)
            qCInfo(lcBrain, "the %s reading ends again", entry.name);
        entry.late = false;
        entry.collector->fill(reading);
    }
}

} // namespace kavrel::brain

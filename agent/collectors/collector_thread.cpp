#include "collectors/collector_thread.h"

#include "log.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace kavrel::brain {

struct CollectorThread::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::unique_ptr<Collector> collector;
    quint64 started = 0;
    quint64 ended = 0;
    bool stop = false;
    bool done = false;
    std::thread thread;
};

CollectorThread::CollectorThread(const CollectorKind& kind, const CollectorContext& context)
    : m_state(std::make_shared<State>()), m_name(kind.name) {
    m_state->collector = kind.make(context);
    m_state->thread = std::thread([state = m_state] {
        std::unique_lock lock(state->mutex);
        while (true) {
            state->changed.wait(lock, [&] { return state->stop || state->started > state->ended; });
            if (state->stop)
                break;
            lock.unlock();
            state->collector->read();
            lock.lock();
            ++state->ended;
            state->changed.notify_all();
        }
        state->done = true;
        state->changed.notify_all();
    });
}

CollectorThread::~CollectorThread() {
    std::unique_lock lock(m_state->mutex);
    m_state->stop = true;
    m_state->changed.notify_all();
    if (m_state->changed.wait_for(lock, stopBound, [&] { return m_state->done; })) {
        lock.unlock();
        m_state->thread.join();
    } else {
        qCWarning(lcBrain, "error: the %s reading does not end: left behind", m_name);
        m_state->thread.detach();
    }
}

void CollectorThread::start() {
    std::lock_guard lock(m_state->mutex);
    m_behind = m_state->started != m_state->ended;
    if (!m_behind) {
        ++m_state->started;
        m_state->changed.notify_all();
    }
}

bool CollectorThread::fillBy(std::chrono::steady_clock::time_point deadline, Reading& reading) {
    std::unique_lock lock(m_state->mutex);
    if (m_behind || !m_state->changed.wait_until(
                        lock, deadline, [&] { return m_state->started == m_state->ended; })) {
        if (!m_late)
            qCWarning(lcBrain,
                      "error: the %s reading does not end in time: its figures are left "
                      "out until it does",
                      m_name);
        m_late = true;
        return false;
    }
    if (m_late)
        qCInfo(lcBrain, "the %s reading ends again", m_name);
    m_late = false;
    m_state->collector->fill(reading);
    return true;
}

} // namespace kavrel::brain

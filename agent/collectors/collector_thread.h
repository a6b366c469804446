#pragma once

#include "collectors/collector.h"

#include <chrono>
#include <memory>

namespace kavrel::brain {

// One collector's reads on a thread of its own, so that a read the kernel keeps waiting
// (a hung device, a cgroup file of a dying container) costs only that collector's figures:
// while a read has not ended, no other is started, and the readings go on without it.
class CollectorThread {
public:
    CollectorThread(const CollectorKind& kind, const CollectorContext& context);
    // A read that does not end within `stopBound` is left behind with the collector,
    // never to touch anything else.
    ~CollectorThread();
    CollectorThread(const CollectorThread&) = delete;
    CollectorThread& operator=(const CollectorThread&) = delete;

    // Starts a read, unless the one before has not ended.
    void start();
    // Waits until `deadline` for the read start() started (not at all when it started none);
    // when it has ended, fills `reading` with what it found and says true.
    bool fillBy(std::chrono::steady_clock::time_point deadline, Reading& reading);

    static constexpr std::chrono::milliseconds stopBound{500};

private:
    struct State;
    std::shared_ptr<State> m_state;
    const char* m_name;
    bool m_late = false;   // said so in the log
    bool m_behind = false; // the last start() found the read before still running
};

} // namespace kavrel::brain

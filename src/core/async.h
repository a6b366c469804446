#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

namespace kavrel {

// A one-shot result handed from the callback world (a reply, a timer, a dialog)
// to at most one awaiting coroutine. Producers guarantee that every Promise they
// hand out is resolved, also when their owner is destroyed, so that no coroutine
// frame is ever left suspended.
template <typename T> class Promise {
    struct State {
        std::optional<T> value;
        std::coroutine_handle<> waiter;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();

public:
    void resolve(T value) const {
        if (m_state->value)
            return;
        m_state->value = std::move(value);
        if (auto waiter = std::exchange(m_state->waiter, {}))
            waiter.resume();
    }
    bool isResolved() const { return m_state->value.has_value(); }

    auto operator co_await() const noexcept {
        struct Awaiter {
            std::shared_ptr<State> state;
            bool await_ready() const noexcept { return state->value.has_value(); }
            void await_suspend(std::coroutine_handle<> h) noexcept { state->waiter = h; }
            T await_resume() { return std::move(*state->value); }
        };
        return Awaiter{m_state};
    }
};

// Resolves with true after `delay`, or with false as soon as `owner` is destroyed.
inline Promise<bool> delay(QObject* owner, std::chrono::milliseconds delay) {
    Promise<bool> done;
    auto* timer = new QTimer(owner);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, done] {
        timer->deleteLater();
        done.resolve(true);
    });
    QObject::connect(timer, &QObject::destroyed, [done] { done.resolve(false); });
    timer->start(delay);
    return done;
}

} // namespace kavrel

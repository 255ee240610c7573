#pragma once
// Awaiting one emission of a signal, with an optional time-out.
// QCoro's own signal awaiter resumes through a queued call per emission, so a signal emitted
// twice before the first call runs resumes a finished wait; this one resumes exactly once.

#include <QObject>
#include <QTimer>
#include <chrono>
#include <coroutine>
#include <memory>

namespace detail {

struct SignalWaitState {
    std::coroutine_handle<> waiting;
    QMetaObject::Connection connection;
    bool done = false;
    bool fired = false;
};

inline void finishSignalWait(const std::shared_ptr<SignalWaitState> &state, bool fired)
{
    if (state->done)
        return;
    state->done = true;
    state->fired = fired;
    QObject::disconnect(state->connection);
    // Resume from the event loop, never from inside the emitting code.
    QTimer::singleShot(0, [state] { state->waiting.resume(); });
}

} // namespace detail

template<typename Object, typename Signal>
class SignalWait {
public:
    SignalWait(Object *object, Signal signal, std::chrono::milliseconds timeout)
        : object(object), signal(signal), timeout(timeout)
    {
    }

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        auto s = state;
        s->waiting = waiting;
        s->connection = QObject::connect(object, signal, object, [s](auto &&...) { detail::finishSignalWait(s, true); },
                                         Qt::DirectConnection);
        if (timeout.count() >= 0)
            QTimer::singleShot(timeout, object, [s] { detail::finishSignalWait(s, false); });
    }
    // True when the signal came, false on time-out.
    bool await_resume() const noexcept { return state->fired; }

private:
    Object *object;
    Signal signal;
    std::chrono::milliseconds timeout;
    std::shared_ptr<detail::SignalWaitState> state = std::make_shared<detail::SignalWaitState>();
};

// co_await signalOrTimeout(obj, &Class::signal, 5s) -> true when emitted; no time-out when negative.
template<typename Object, typename Signal>
SignalWait<Object, Signal> signalOrTimeout(Object *object, Signal signal,
                                           std::chrono::milliseconds timeout = std::chrono::milliseconds(-1))
{
    return SignalWait<Object, Signal>(object, signal, timeout);
}

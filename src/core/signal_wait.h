#pragma once
// Awaiting one emission of a signal, with an optional time-out and an optional owner.
// QCoro's own signal awaiter resumes through a queued call per emission, so a signal emitted
// twice before the first call runs resumes a finished wait; this one resumes exactly once.
// A sender destroyed while waited on ends the wait as "not received". An owner ties the wait
// to the object whose code is waiting: once the owner is gone the wait never resumes. A time-out
// runs on the given time source.

#include "core/time_source.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <coroutine>
#include <memory>

namespace detail {

struct SignalWaitState {
    std::coroutine_handle<> waiting;
    QMetaObject::Connection emitted;
    QMetaObject::Connection destroyed;
    QPointer<QObject> owner;
    bool hasOwner = false;
    bool done = false;
    bool fired = false;
};

inline void finishSignalWait(const std::shared_ptr<SignalWaitState> &state, bool fired)
{
    if (state->done)
        return;
    state->done = true;
    state->fired = fired;
    QObject::disconnect(state->emitted);
    QObject::disconnect(state->destroyed);
    if (state->hasOwner && !state->owner)
        return;  // the waiting code's object is gone
    // Resume from the event loop, never from inside the emitting code.
    auto resume = [state] { state->waiting.resume(); };
    if (state->hasOwner)
        QTimer::singleShot(0, state->owner.data(), resume);
    else
        QTimer::singleShot(0, resume);
}

} // namespace detail

template<typename Object, typename Signal>
class SignalWait {
public:
    // time: what the time-out runs on; none, or a negative time-out: no time-out.
    SignalWait(Object *object, Signal signal, QObject *owner, TimeSource *time, std::chrono::milliseconds timeout)
        : object(object), signal(signal), timeout(timeout), time(time)
    {
        state->owner = owner;
        state->hasOwner = owner != nullptr;
    }

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        auto s = state;
        s->waiting = waiting;
        s->emitted = QObject::connect(object, signal, object, [s](auto &&...) { detail::finishSignalWait(s, true); },
                                      Qt::DirectConnection);
        s->destroyed = QObject::connect(object, &QObject::destroyed, [s] { detail::finishSignalWait(s, false); });
        if (time && timeout.count() >= 0)
            time->callAfter(object, timeout, [s] { detail::finishSignalWait(s, false); });
    }
    // True when the signal came; false on time-out or when the sender was destroyed.
    bool await_resume() const noexcept { return state->fired; }

private:
    Object *object;
    Signal signal;
    std::chrono::milliseconds timeout;
    TimeSource *time;
    std::shared_ptr<detail::SignalWaitState> state = std::make_shared<detail::SignalWaitState>();
};

// co_await signalOnce(obj, &Class::signal) -> true when emitted, false when obj was destroyed first.
template<typename Object, typename Signal>
SignalWait<Object, Signal> signalOnce(Object *object, Signal signal, QObject *owner = nullptr)
{
    return SignalWait<Object, Signal>(object, signal, owner, nullptr, std::chrono::milliseconds(0));
}

// co_await signalOrTimeout(obj, &Class::signal, 5s, owner, time) -> true when emitted within 5 s
// of the time source; no time-out when negative.
template<typename Object, typename Signal>
SignalWait<Object, Signal> signalOrTimeout(Object *object, Signal signal, std::chrono::milliseconds timeout,
                                           QObject *owner, TimeSource &time)
{
    return SignalWait<Object, Signal>(object, signal, owner, &time, timeout);
}

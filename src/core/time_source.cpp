#include "time_source.h"

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>

namespace {

class RealTime final : public TimeSource {
public:
    RealTime() { started.start(); }

    std::chrono::milliseconds now() const override { return std::chrono::milliseconds(started.elapsed()); }

    // A timer child of owner, gone with it or once it has fired. (QTimer::singleShot with a
    // context object keeps its timer registered until it fires even when the object is long
    // gone, so a deadline per request would pile up a timer per request for the whole deadline.)
    // Precise: a coarse timer may fire up to 5 % early.
    void callAfter(QObject *owner, std::chrono::milliseconds delay, std::function<void()> onDue) override
    {
        auto *timer = new QTimer(owner);
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer, &QTimer::timeout, owner, std::move(onDue));
        QObject::connect(timer, &QTimer::timeout, timer, &QObject::deleteLater);
        timer->start(std::max(delay, std::chrono::milliseconds(0)));
    }

private:
    QElapsedTimer started;
};

} // namespace

TimeSource &realTime()
{
    static RealTime real;  // holds only its start: nothing in it changes
    return real;
}

void VirtualTime::callAfter(QObject *owner, std::chrono::milliseconds delay, std::function<void()> onDue)
{
    due.push_back({current + std::max(delay, std::chrono::milliseconds(0)), made++, owner, std::move(onDue)});
}

void VirtualTime::advance(std::chrono::milliseconds span)
{
    const auto end = current + span;
    for (;;) {
        const auto next = std::min_element(due.begin(), due.end(), [](const Due &a, const Due &b) {
            return a.at != b.at ? a.at < b.at : a.order < b.order;
        });
        if (next == due.end() || next->at > end)
            break;
        Due fired = std::move(*next);
        due.erase(next);
        current = fired.at;
        if (fired.owner)
            fired.call();
    }
    current = end;
}

void TimeWait::await_suspend(std::coroutine_handle<> waiting)
{
    // Resumed from the event loop, never from inside the source's own call.
    QPointer<QObject> guard(owner);
    time.callAfter(owner, delay, [guard, waiting] {
        if (guard)
            QTimer::singleShot(0, guard.data(), [waiting] { waiting.resume(); });
    });
}

void LoopTurn::await_suspend(std::coroutine_handle<> waiting)
{
    if (owner)
        QTimer::singleShot(0, owner.data(), [waiting] { waiting.resume(); });
}

void SourceTimer::start(int ms)
{
    intervalMs = ms;
    arm();
}

void SourceTimer::stop()
{
    delete armed;
    armed = nullptr;
}

void SourceTimer::arm()
{
    stop();
    armed = new QObject(this);
    QObject *interval = armed;
    time.callAfter(interval, std::chrono::milliseconds(intervalMs), [this, interval] {
        interval->deleteLater();  // it has fired: the next interval has its own
        armed = nullptr;
        arm();
        Q_EMIT timeout();
    });
}

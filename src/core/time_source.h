#pragma once
// The one source of pauses, timers and deadlines. The program runs on real time; a test
// advances a virtual time, so a 5 s retry or a 60 s deadline costs it no real seconds. The time
// of day is Clock's (clock.h), not this.

#include <QObject>
#include <QPointer>
#include <chrono>
#include <coroutine>
#include <functional>
#include <vector>

class TimeSource {
public:
    virtual ~TimeSource() = default;
    // Monotonic time since a fixed start.
    virtual std::chrono::milliseconds now() const = 0;
    // Calls onDue once, no sooner than delay from now, on the event loop of owner's thread.
    // Tied to owner: once owner is gone it is never called, and nothing of it stays behind.
    virtual void callAfter(QObject *owner, std::chrono::milliseconds delay, std::function<void()> onDue) = 0;
};

// The real time the program runs on (QElapsedTimer and QTimer).
TimeSource &realTime();

// Time that moves only when the test says so.
class VirtualTime final : public TimeSource {
public:
    std::chrono::milliseconds now() const override { return current; }
    void callAfter(QObject *owner, std::chrono::milliseconds delay, std::function<void()> onDue) override;

    // Moves time on by span and calls what falls due meanwhile, in the order of their due times
    // (calls due at the same time in the order they were made), each at its own due time, and
    // also what those calls schedule within the span. Nothing is called before its time.
    void advance(std::chrono::milliseconds span);
    // How many calls wait for their time (those whose owner is gone included).
    int pending() const { return int(due.size()); }

private:
    struct Due {
        std::chrono::milliseconds at;
        unsigned long long order;
        QPointer<QObject> owner;
        std::function<void()> call;
    };
    std::chrono::milliseconds current{0};
    unsigned long long made = 0;
    std::vector<Due> due;
};

// co_await sleepFor(time, owner, delay): resumes from the event loop once the source says delay
// has passed; never once owner is gone.
class TimeWait {
public:
    TimeWait(TimeSource &time, QObject *owner, std::chrono::milliseconds delay) : time(time), owner(owner), delay(delay) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting);
    void await_resume() const noexcept {}

private:
    TimeSource &time;
    QObject *owner;
    std::chrono::milliseconds delay;
};

inline TimeWait sleepFor(TimeSource &time, QObject *owner, std::chrono::milliseconds delay)
{
    return TimeWait(time, owner, delay);
}

// co_await nextLoopTurn(owner): lets the event loop handle what waits (input, timers, answers)
// before the code goes on, without any time passing; never resumes once owner is gone. For
// work that would otherwise hold the window for many items in one go.
class LoopTurn {
public:
    explicit LoopTurn(QObject *owner) : owner(owner) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting);
    void await_resume() const noexcept {}

private:
    QPointer<QObject> owner;
};

inline LoopTurn nextLoopTurn(QObject *owner)
{
    return LoopTurn(owner);
}

// A repeating timer on a time source, with QTimer's start/stop/isActive/setInterval/timeout:
// timeout comes every interval while it is active.
class SourceTimer : public QObject {
    Q_OBJECT
public:
    explicit SourceTimer(TimeSource &time, QObject *parent = nullptr) : QObject(parent), time(time) {}

    void setInterval(int ms) { intervalMs = ms; }
    int interval() const { return intervalMs; }
    // Starts the timer, or starts it anew when it is running.
    void start() { arm(); }
    void start(int ms);
    void stop();
    bool isActive() const { return armed != nullptr; }

Q_SIGNALS:
    void timeout();

private:
    void arm();

    TimeSource &time;
    int intervalMs = 0;
    QObject *armed = nullptr;  // owns the call that ends the current interval
};

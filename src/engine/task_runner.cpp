/*
 * Runs each named task as a coroutine that owns itself: start records the name with its stop
 * request, and own awaits the task, reports any escaping exception, then removes the name and
 * emits finished. Both waits loop on finished: waitAll until no task outside except remains or the
 * bound runs out, waitFor until the name is gone, answering from failedLast.
 */
#include "task_runner.h"

#include "core/errors.h"
#include "core/signal_wait.h"

TaskRunner::TaskRunner(Reporter r, TimeSource &t, QObject *parent) : QObject(parent), reporter(std::move(r)), time(t) {}

bool TaskRunner::start(const QString &name, std::function<QCoro::Task<>()> make, std::function<void()> stop)
{
    if (stopping || running.contains(name))
        return false;
    running.insert(name, std::move(stop));
    own(name, std::move(make));  // runs on by itself; it ends the entry when the task ends
    return true;
}

QCoro::Task<> TaskRunner::own(QString name, std::function<QCoro::Task<>()> make)
{
    // Cleared at each start, so waitFor reports only the latest run's failure.
    failedLast.remove(name);
    try {
        co_await make();
    } catch (const VelarionError &e) {
        failedLast.insert(name);
        reporter(name, e);
    } catch (const std::exception &e) {
        // Not one of the program's own failures: a programming error, reported loudly.
        failedLast.insert(name);
        qCritical("task %s: unexpected exception: %s", qUtf8Printable(name), e.what());
        reporter(name, e);
    }
    running.remove(name);
    Q_EMIT finished(name);
}

void TaskRunner::stopAll()
{
    stopping = true;
    // A copy is iterated, so a stop that changes running does not disturb the loop.
    const auto stops = running.values();
    for (const auto &stop : stops) {
        if (stop)
            stop();
    }
}

bool TaskRunner::othersRunning(const QStringList &except) const
{
    for (auto it = running.cbegin(); it != running.cend(); ++it) {
        if (!except.contains(it.key()))
            return true;
    }
    return false;
}

QCoro::Task<bool> TaskRunner::waitAll(std::chrono::milliseconds bound, QStringList except)
{
    const auto started = time.now();
    while (othersRunning(except)) {
        // Measured from the first call, so wakes for tasks in except still use up the bound.
        const auto left = bound - (time.now() - started);
        if (left.count() <= 0)
            co_return false;
        co_await signalOrTimeout(this, &TaskRunner::finished, left, this, time);
    }
    co_return true;
}

QCoro::Task<bool> TaskRunner::waitFor(QString name)
{
    while (running.contains(name))
        co_await signalOnce(this, &TaskRunner::finished, this);
    co_return !failedLast.contains(name);
}

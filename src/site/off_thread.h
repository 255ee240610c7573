#pragma once
// Reading a page on a worker thread, so the window never waits for a parse. The work must not
// touch anything but its own arguments. A VelarionError it throws reaches the awaiting code;
// the wait is tied to owner, so nothing resumes once the owner is gone.

#include "core/errors.h"
#include "core/signal_wait.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

// (A std::function, not the closure type itself: GCC 12 destroys a closure passed by value to a
// coroutine twice.)
template<typename T>
QCoro::Task<T> offThread(QObject *owner, std::function<T()> work)
{
    struct Outcome {
        std::optional<T> value;
        QString error;
        Failure kind = Failure::other;
    };
    QFutureWatcher<Outcome> watcher;
    watcher.setFuture(QtConcurrent::run([work = std::move(work)]() -> Outcome {
        try {
            return {work(), QString()};
        } catch (const VelarionError &e) {
            return {std::nullopt, e.message(), e.kind()};
        }
    }));
    // The watcher reports the end from the event loop, also for work already done.
    co_await signalOrTimeout(&watcher, &QFutureWatcher<Outcome>::finished, std::chrono::milliseconds(-1), owner);
    Outcome outcome = watcher.result();
    if (!outcome.value)
        throw VelarionError(outcome.error, outcome.kind);
    co_return std::move(*outcome.value);
}

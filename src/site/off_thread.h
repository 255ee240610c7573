#pragma once
// Reading a page on a worker thread, so the window never waits for a parse. The work must not
// touch anything but its own arguments. A VelarionError it throws reaches the awaiting code;
// the wait is tied to owner, so nothing resumes once the owner is gone. A read of the site's
// pages can be abandoned (Stop, close): the waiting code goes on at once with a
// Failure::abandoned error while the worker finishes on its own and its result is dropped.

#include "core/errors.h"
#include "core/signal_wait.h"
#include "site_connection.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

// The one signal a read's wait listens for: the work's end or its abandonment.
class ReadEnd : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void ended();
};

namespace detail {

// (A std::function, not the closure type itself: GCC 12 destroys a closure passed by value to a
// coroutine twice.)
template<typename T>
QCoro::Task<T> runOffThread(QObject *owner, std::function<T()> work, SiteConnection *abandonable)
{
    struct Outcome {
        std::optional<T> value;
        QString error;
        Failure kind = Failure::other;
    };
    ReadEnd end;
    QFutureWatcher<Outcome> watcher;
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &end, &ReadEnd::ended);
    if (abandonable)
        QObject::connect(abandonable, &SiteConnection::readsAbandoned, &end, &ReadEnd::ended);
    watcher.setFuture(QtConcurrent::run([work = std::move(work)]() -> Outcome {
        try {
            return {work(), QString()};
        } catch (const VelarionError &e) {
            return {std::nullopt, e.message(), e.kind()};
        }
    }));
    // The watcher reports the end from the event loop, also for work already done.
    co_await signalOnce(&end, &ReadEnd::ended, owner);
    if (!watcher.isFinished())
        throw VelarionError(QStringLiteral("reading the page was abandoned"), Failure::abandoned);
    Outcome outcome = watcher.result();
    if (!outcome.value)
        throw VelarionError(outcome.error, outcome.kind);
    co_return std::move(*outcome.value);
}

} // namespace detail

template<typename T>
QCoro::Task<T> offThread(QObject *owner, std::function<T()> work)
{
    return detail::runOffThread<T>(owner, std::move(work), nullptr);
}

// A read for the site's routines: given up when the connection abandons its reads.
template<typename T>
QCoro::Task<T> offThread(SiteConnection *site, std::function<T()> work)
{
    return detail::runOffThread<T>(site, std::move(work), site);
}

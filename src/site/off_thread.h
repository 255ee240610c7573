#pragma once
// Reading a page on a worker thread, so the window never waits for a parse. The work must not
// touch anything but its own arguments. A VelarionError it throws reaches the awaiting code;
// the wait is tied to owner, so nothing resumes once the owner is gone. A read of the site's
// pages can be abandoned (Stop, close): the waiting code goes on at once with a
// Failure::abandoned error while the worker finishes on its own and its result is dropped.

#include "core/errors.h"
#include "core/suspend_into.h"
#include "site_connection.h"

#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QScopeGuard>
#include <QThreadPool>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

// The waiting side of one read: it receives the worker's end, or the read's abandonment.
class ReadEnd : public QObject {
    Q_OBJECT
};

namespace detail {

// What a read hands from its worker to its waiter. The worker posts its end to the waiter's
// ReadEnd only while the waiter still listens (under the mutex), so a waiter gone meanwhile is
// never touched.
template<typename T>
struct OffThreadRead {
    QMutex mutex;
    ReadEnd *listener = nullptr;
    bool done = false;
    std::optional<T> value;
    QString error;
    Failure kind = Failure::other;
    // The waiting side's own, used on its thread only.
    std::coroutine_handle<> waiting;
    QPointer<QObject> owner;
    bool hasOwner = false;
    bool resumed = false;

    void resume()
    {
        if (resumed || (hasOwner && !owner))
            return;  // once only; and never for an owner that is gone
        resumed = true;
        waiting.resume();
    }
};

// (A std::function, not the closure type itself: GCC 12 destroys a closure passed by value to a
// coroutine twice.)
template<typename T>
QCoro::Task<T> runOffThread(QObject *owner, std::function<T()> work, SiteConnection *abandonable)
{
    auto read = std::make_shared<OffThreadRead<T>>();
    read->owner = owner;
    read->hasOwner = owner != nullptr;
    ReadEnd end;
    read->listener = &end;
    const auto stopListening = qScopeGuard([&read] {
        const QMutexLocker lock(&read->mutex);
        read->listener = nullptr;
    });
    if (abandonable) {
        // From the event loop, never from inside the code that abandons the reads.
        QObject::connect(abandonable, &SiteConnection::readsAbandoned, &end,
                         [read, waiter = &end] { QTimer::singleShot(0, waiter, [read] { read->resume(); }); });
    }
    QThreadPool::globalInstance()->start([read, work = std::move(work)] {
        std::optional<T> value;
        QString error;
        Failure kind = Failure::other;
        try {
            value.emplace(work());
        } catch (const VelarionError &e) {
            error = e.message();
            kind = e.kind();
        } catch (const std::exception &e) {
            error = QString::fromLocal8Bit(e.what());
        }
        const QMutexLocker lock(&read->mutex);
        read->value = std::move(value);
        read->error = std::move(error);
        read->kind = kind;
        read->done = true;
        // One queued call, and the waiting code goes on inside it.
        if (read->listener)
            QMetaObject::invokeMethod(read->listener, [read] { read->resume(); }, Qt::QueuedConnection);
    });
    co_await SuspendInto{read->waiting};
    const QMutexLocker lock(&read->mutex);
    if (!read->done)
        throw VelarionError(QStringLiteral("reading the page was abandoned"), Failure::abandoned);
    if (!read->value)
        throw VelarionError(read->error, read->kind);
    co_return std::move(*read->value);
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

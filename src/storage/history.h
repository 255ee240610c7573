#pragma once
// The history as the program uses it: one store (a HistoryBackend) living on a thread of its
// own, so the window never waits for the file. Writes are queued in order and not waited for;
// a read is served after every write queued before it and awaited. Everything is called from
// the thread that made the History; the backend is made, used and destroyed on the history's
// thread only, and its log lines reach the given log on the calling thread.

#include "core/errors.h"
#include "core/signal_wait.h"
#include "storage/history_store.h"

#include <QFutureWatcher>
#include <QMutex>
#include <QObject>
#include <QPromise>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class QThread;

class History : public QObject {
    Q_OBJECT
public:
    using MakeBackend = std::function<std::unique_ptr<HistoryBackend>(LogFn log)>;

    // make runs first on the history's thread; the log it is given may be called there.
    History(MakeBackend make, LogFn log, QObject *parent = nullptr);
    // The history of history.db at file.
    static MakeBackend sqliteFile(const QString &file);
    // Drains the queue and closes the store (waits for the thread when close was not awaited).
    ~History() override;

    // Writing. beginRun answers the run's id (0 when it could not be recorded).
    QCoro::Task<qint64> beginRun(QString profile, QDateTime started);
    void recordAttempt(const AttemptRecord &attempt);
    // An attempt whose answer is still to come: ends once it is in the file (so that a kill from
    // then on leaves it there), with its id for completeAttempt.
    QCoro::Task<qint64> recordPendingAttempt(AttemptRecord attempt);
    void completeAttempt(qint64 id, const AttemptRecord &attempt);
    void endRun(const RunRecord &run);

    // Reading, as HistoryBackend reads; empty once closed.
    QCoro::Task<DayTotals> dayTotals(QDate day, QString profile = {});
    QCoro::Task<QList<DayTotals>> dailyTotals(QDate first, QDate last, QString profile = {});
    QCoro::Task<QSet<QString>> menAnsweredFinally(QDate day, QString profile);
    QCoro::Task<QList<ProfileTotals>> profileTotals(QDate day);
    QCoro::Task<QList<TemplateTotals>> templateTotals(QDate day, QString profile = {});
    QCoro::Task<QList<AttemptRecord>> attempts(QDate first, QDate last, QString profile = {});
    QCoro::Task<std::optional<RunRecord>> lastRun(QString profile = {});
    QCoro::Task<QList<AttemptRecord>> attemptsToMan(QString man);
    // Removes the attempts from before day in batches of batch rows, each a job of its own so
    // the history's other work goes on between them; answers how many went.
    QCoro::Task<qint64> removeAttemptsBefore(QDate day, int batch = 1000);

    // Ends once every write queued before it is done.
    QCoro::Task<> flushed();
    // Drains the queue and closes the store, waiting at most bound; true when it closed. Later
    // writes are dropped and reads read empty.
    QCoro::Task<bool> close(std::chrono::milliseconds bound);
    bool isClosed() const { return closed_; }

    // Any work on the store, on the history's thread, after what was queued before. A
    // VelarionError it throws reaches the awaiting code. ifClosed: the answer once closed.
    template<typename T>
    QCoro::Task<T> run(std::function<T(HistoryBackend &)> work, T ifClosed = T{});

private:
    // Queues job on the history's thread; false once closed. The job gets the store (null
    // when there is none).
    bool post(std::function<void(HistoryBackend *)> job);
    void deliverLog();
    void finishThread();

    LogFn log_;
    QThread *thread_ = nullptr;
    QObject *worker_ = nullptr;  // lives on thread_: the queue's receiver
    std::unique_ptr<HistoryBackend> backend_;  // touched on thread_ only
    QMutex logMutex_;
    QList<std::pair<QString, int>> pendingLog_;
    bool closed_ = false;
};

template<typename T>
QCoro::Task<T> History::run(std::function<T(HistoryBackend &)> work, T ifClosed)
{
    struct Outcome {
        std::optional<T> value;
        QString error;
        Failure kind = Failure::other;
    };
    auto promise = std::make_shared<QPromise<Outcome>>();
    QFutureWatcher<Outcome> watcher;
    watcher.setFuture(promise->future());
    promise->start();
    const bool queued = post([promise, work = std::move(work)](HistoryBackend *backend) {
        Outcome outcome;
        if (backend) {
            try {
                outcome.value.emplace(work(*backend));
            } catch (const VelarionError &e) {
                outcome.error = e.message();
                outcome.kind = e.kind();
            }
        }
        promise->addResult(std::move(outcome));
        promise->finish();
    });
    if (!queued)
        co_return ifClosed;
    // Tied to this: once the history is gone the wait never resumes.
    co_await signalOnce(&watcher, &QFutureWatcherBase::finished, this);
    if (watcher.future().resultCount() == 0)
        co_return ifClosed;
    Outcome outcome = watcher.result();
    if (!outcome.error.isEmpty())
        throw VelarionError(outcome.error, outcome.kind);
    if (!outcome.value)
        co_return ifClosed;
    co_return std::move(*outcome.value);
}

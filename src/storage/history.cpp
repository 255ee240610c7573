/*
 * Keeps one history store on a thread of its own. A bare QObject moved to that thread receives
 * every job as a queued call, so jobs run there one by one in the order they were posted. The
 * first job builds the store. Writes are posted and not waited for, while reads go through run and
 * are awaited. The store's log lines are buffered under a mutex and handed back to this object's
 * thread by deliverLog. Closing, whether through close or the destructor, queues finishThread
 * behind all earlier jobs; from then on post refuses new work.
 */
#include "storage/history.h"

#include <QMetaObject>
#include <QMutexLocker>
#include <QPointer>
#include <QThread>

History::History(MakeBackend make, LogFn log, QObject *parent) : QObject(parent), log_(std::move(log))
{
    // Neither thread_ nor worker_ has a parent: the destructor deletes both itself, after the
    // thread has ended.
    thread_ = new QThread;
    thread_->setObjectName(QStringLiteral("history"));
    worker_ = new QObject;
    worker_->moveToThread(thread_);
    thread_->start();
    // The store's lines are handed over under the lock and written from this thread.
    LogFn handOver = [this](const QString &message, int level) {
        {
            // Runs on the history's thread. Each call queues one deliverLog, which empties the
            // whole buffer, so a later call may find nothing left, which does no harm.
            const QMutexLocker lock(&logMutex_);
            pendingLog_.append({message, level});
        }
        QMetaObject::invokeMethod(this, &History::deliverLog, Qt::QueuedConnection);
    };
    // As the first job, make runs before every other job. If it yields null, the jobs that follow
    // check for that and do nothing.
    post([this, make = std::move(make), handOver](HistoryBackend *) { backend_ = make(handOver); });
}

History::MakeBackend History::sqliteFile(const QString &file)
{
    // The store is constructed later, inside the first job, so it is made on the history's thread.
    return [file](LogFn log) -> std::unique_ptr<HistoryBackend> { return std::make_unique<HistoryStore>(file, log); };
}

History::~History()
{
    // If close already ran, finishThread is queued; otherwise it is queued here, behind every
    // pending job.
    if (!closed_) {
        closed_ = true;
        QMetaObject::invokeMethod(worker_, [this] { finishThread(); }, Qt::QueuedConnection);
    }
    thread_->wait();  // the writes still queued are a few inserts at most
    delete worker_;
    delete thread_;
    // Delivers the lines logged during the last jobs here, because this object is about to be
    // destroyed.
    deliverLog();
}

bool History::post(std::function<void(HistoryBackend *)> job)
{
    // Once closed, a job is dropped and run answers its ifClosed value.
    if (closed_)
        return false;
    QMetaObject::invokeMethod(worker_, [this, job = std::move(job)] { job(backend_.get()); }, Qt::QueuedConnection);
    return true;
}

// On the history's thread, after every job queued before.
void History::finishThread()
{
    // The store is destroyed on the thread that made it.
    backend_.reset();
    QThread::currentThread()->quit();
}

void History::deliverLog()
{
    QList<std::pair<QString, int>> lines;
    {
        const QMutexLocker lock(&logMutex_);
        // Swapping keeps the lock short, and log_ is called outside it.
        lines.swap(pendingLog_);
    }
    for (const auto &[message, level] : lines)
        log_(message, level);
}

QCoro::Task<qint64> History::beginRun(QString profile, QDateTime started)
{
    return run<qint64>([profile, started](HistoryBackend &b) { return b.beginRun(profile, started); }, 0);
}

void History::recordAttempt(const AttemptRecord &attempt)
{
    // Fire-and-forget: when the history is closed, or no store exists, the attempt is lost without
    // notice.
    post([attempt](HistoryBackend *b) {
        if (b)
            b->recordAttempt(attempt);
    });
}

QCoro::Task<qint64> History::recordPendingAttempt(AttemptRecord attempt)
{
    return run<qint64>([attempt](HistoryBackend &b) { return b.recordPendingAttempt(attempt); }, 0);
}

void History::completeAttempt(qint64 id, const AttemptRecord &attempt)
{
    post([id, attempt](HistoryBackend *b) {
        if (b)
            b->completeAttempt(id, attempt);
    });
}

void History::endRun(const RunRecord &record)
{
    post([record](HistoryBackend *b) {
        if (b)
            b->endRun(record);
    });
}

QCoro::Task<DayTotals> History::dayTotals(QDate day, QString profile)
{
    // The fallback keeps the asked day with empty totals.
    return run<DayTotals>([day, profile](HistoryBackend &b) { return b.dayTotals(day, profile); }, DayTotals{day});
}

QCoro::Task<QList<DayTotals>> History::dailyTotals(QDate first, QDate last, QString profile)
{
    QList<DayTotals> empty;
    // The fallback has one empty entry per day: 1 to 3 May gives three, and first after last gives
    // none.
    for (QDate d = first; d <= last; d = d.addDays(1))
        empty.append(DayTotals{d});
    return run<QList<DayTotals>>(
        [first, last, profile](HistoryBackend &b) { return b.dailyTotals(first, last, profile); }, empty);
}

QCoro::Task<QSet<QString>> History::menAnsweredFinally(QDate day, QString profile)
{
    return run<QSet<QString>>([day, profile](HistoryBackend &b) { return b.menAnsweredFinally(day, profile); });
}

QCoro::Task<QList<ProfileTotals>> History::profileTotals(QDate day)
{
    return run<QList<ProfileTotals>>([day](HistoryBackend &b) { return b.profileTotals(day); });
}

QCoro::Task<QList<TemplateTotals>> History::templateTotals(QDate day, QString profile)
{
    return run<QList<TemplateTotals>>([day, profile](HistoryBackend &b) { return b.templateTotals(day, profile); });
}

QCoro::Task<QList<AttemptRecord>> History::attempts(QDate first, QDate last, QString profile)
{
    return run<QList<AttemptRecord>>(
        [first, last, profile](HistoryBackend &b) { return b.attempts(first, last, profile); });
}

QCoro::Task<std::optional<RunRecord>> History::lastRun(QString profile)
{
    return run<std::optional<RunRecord>>([profile](HistoryBackend &b) { return b.lastRun(profile); });
}

QCoro::Task<QList<AttemptRecord>> History::attemptsToMan(QString man)
{
    return run<QList<AttemptRecord>>([man](HistoryBackend &b) { return b.attemptsToMan(man); });
}

QCoro::Task<qint64> History::removeAttemptsBefore(QDate day, int batch)
{
    // After each await, the loop checks whether the history still exists before it touches
    // anything.
    const QPointer<History> self(this);
    qint64 removed = 0;
    for (;;) {
        // (A named std::function: GCC 12 destroys a closure made inside a co_await expression twice.)
        std::function<int(HistoryBackend &)> removeBatch = [day, batch](HistoryBackend &b) {
            return b.removeAttemptsBefore(day, batch);
        };
        // Each batch is a separate job, so jobs queued meanwhile run between batches.
        const int gone = co_await run<int>(std::move(removeBatch));
        if (!self)
            co_return removed;
        removed += gone;
        // A short batch means nothing older is left. With batch 1000 and 2500 old rows, the
        // batches give 1000, 1000 and 500, and the loop answers 2500. Once closed, run answers 0,
        // which ends the loop.
        if (gone < batch)
            co_return removed;
    }
}

QCoro::Task<> History::flushed()
{
    // The job does nothing: because jobs run in order, its completion proves every earlier job is
    // done.
    std::function<bool(HistoryBackend &)> nothing = [](HistoryBackend &) { return true; };
    co_await run<bool>(std::move(nothing));
}

QCoro::Task<bool> History::close(std::chrono::milliseconds bound)
{
    // A second close reports only whether the thread has ended by now.
    if (closed_)
        co_return thread_->isFinished();
    closed_ = true;
    // The promise is finished on the history's thread, and the watcher reports it on this one.
    auto done = std::make_shared<QPromise<void>>();
    QFutureWatcher<void> watcher;
    watcher.setFuture(done->future());
    done->start();
    QMetaObject::invokeMethod(worker_, [this, done] {
        finishThread();
        done->finish();
    }, Qt::QueuedConnection);
    // On a time-out the answer is false while the thread keeps draining; the destructor waits for
    // it.
    const bool ended = co_await signalOrTimeout(&watcher, &QFutureWatcherBase::finished, bound, this, realTime());
    deliverLog();
    co_return ended;
}

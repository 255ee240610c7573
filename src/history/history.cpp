/*
 * Runs every history operation on a thread of its own, against a backend built on that thread by
 * the first queued job. Writes are posted and not awaited; readings go through run, which queues a
 * job, hands its outcome back through a promise and resumes the caller when the future finishes.
 * Agency readings take two hops: a job here fetches the backend's agency server and posts the read
 * to that server's thread. Because jobs run in the order queued, closing puts the backend's
 * teardown behind whatever is pending.
 */
#include "history/history.h"
#include "history/server_failure.h"

#include "core/signal_wait.h"
#include "history/agency_server.h"
#include "history/history_store.h"

#include <QFutureWatcher>
#include <QMetaObject>
#include <QMutexLocker>
#include <QPointer>
#include <QPromise>
#include <QThread>

History::History(MakeBackend make, LogFn log, TimeSource &time, QObject *parent)
    : QObject(parent), log_(std::move(log)), time_(time)
{
    thread_ = new QThread;
    thread_->setObjectName(QStringLiteral("history"));
    worker_ = new QObject;
    worker_->moveToThread(thread_);
    thread_->start();
    // The store's lines are handed over under the lock and written from this thread.
    LogFn handOver = [this](const QString &message, int level) {
        {
            const QMutexLocker lock(&logMutex_);
            pendingLog_.append({message, level});
        }
        // Delivered on this object's thread, where log_ is called; one delivery may carry several
        // lines, and the deliveries queued after it then find the list empty.
        QMetaObject::invokeMethod(this, &History::deliverLog, Qt::QueuedConnection);
    };
    // Making the backend is the first job queued, so it is built on the history's thread and every
    // later job finds it made.
    post([this, make = std::move(make), handOver](HistoryBackend *) { backend_ = make(handOver); });
}

History::MakeBackend History::sqliteFile(const QString &file)
{
    // The HistoryStore is built only when the returned function is called, which the constructor
    // does on the history's thread.
    return [file](LogFn log) -> std::unique_ptr<HistoryBackend> { return std::make_unique<HistoryStore>(file, log); };
}

History::~History()
{
    // Without an earlier close, the teardown is queued here behind every job still pending.
    if (!closed_) {
        closed_ = true;
        QMetaObject::invokeMethod(worker_, [this] { finishThread(); }, Qt::QueuedConnection);
    }
    thread_->wait();  // the writes still queued are a few inserts at most
    // Deleted only once the thread has stopped, so no job can still be running on it.
    delete worker_;
    delete thread_;
    // Passes on lines the teardown handed over whose queued delivery has not run yet.
    deliverLog();
}

bool History::post(std::function<void(HistoryBackend *)> job)
{
    // Once closed nothing more is queued; the writes below ignore the false, so their records are
    // dropped.
    if (closed_)
        return false;
    // Jobs run one at a time in the order posted; the jobs that use the backend pointer check it
    // for null first.
    QMetaObject::invokeMethod(worker_, [this, job = std::move(job)] { job(backend_.get()); }, Qt::QueuedConnection);
    return true;
}

// On the history's thread, after every job queued before.
void History::finishThread()
{
    // Runs as a queued job, so the backend is destroyed on its own thread after every earlier job,
    // and quitting ends the thread's loop once this returns.
    backend_.reset();
    QThread::currentThread()->quit();
}

QCoro::Task<History::JobEnd> History::runJob(std::function<void(HistoryBackend &)> work)
{
    // The job holds its own copy of the shared promise, so the promise outlives this frame if the
    // caller stops waiting.
    auto promise = std::make_shared<QPromise<JobEnd>>();
    QFutureWatcher<JobEnd> watcher;
    watcher.setFuture(promise->future());
    promise->start();
    const bool queued = post([promise, work = std::move(work)](HistoryBackend *backend) {
        JobEnd end;
        // With no backend the job still answers, with an empty JobEnd and the work not run.
        if (backend) {
            try {
                work(*backend);
            } catch (const VelarionError &e) {
                end.error = e.message();
                end.kind = e.kind();
            }
        }
        promise->addResult(std::move(end));
        promise->finish();
    });
    if (!queued)
        co_return JobEnd{};
    // Tied to this: once the history is gone the wait never resumes.
    co_await signalOnce(&watcher, &QFutureWatcherBase::finished, this);
    // A finished future with no result also ends as an empty JobEnd.
    if (watcher.future().resultCount() == 0)
        co_return JobEnd{};
    co_return watcher.result();
}

void History::deliverLog()
{
    QList<std::pair<QString, int>> lines;
    {
        const QMutexLocker lock(&logMutex_);
        // Swapping under the lock keeps it short; log_ is called with the lock released.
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
    post([attempt](HistoryBackend *b) {
        if (b)
            b->recordAttempt(attempt);
    });
}

QCoro::Task<qint64> History::recordPendingAttempt(AttemptRecord attempt)
{
    // The id awaited here is the one completeAttempt later takes; both are queued in order, so the
    // completion runs after the insert.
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
    return run<DayTotals>([day, profile](HistoryBackend &b) { return b.dayTotals(day, profile); }, DayTotals{day});
}

QCoro::Task<QList<DayTotals>> History::dailyTotals(QDate first, QDate last, QString profile)
{
    // One empty DayTotals per day from first to last inclusive, passed to run as dayTotals passes
    // DayTotals{day}: a three-day range gives three entries, last before first gives none.
    QList<DayTotals> empty;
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
    // The history may be destroyed during any wait; the pointer turns null then and the count so
    // far is returned.
    const QPointer<History> self(this);
    qint64 removed = 0;
    for (;;) {
        // (A named std::function: GCC 12 destroys a closure made inside a co_await expression twice.)
        std::function<int(HistoryBackend &)> removeBatch = [day, batch](HistoryBackend &b) {
            return b.removeAttemptsBefore(day, batch);
        };
        const int gone = co_await run<int>(std::move(removeBatch));
        if (!self)
            co_return removed;
        removed += gone;
        // A short batch means nothing older is left: with batch 500 and batches of 500, 500 and
        // 120, three runs remove 1120.
        if (gone < batch)
            co_return removed;
    }
}

// Resolves to the future's value, or to nothing when it has not finished within wait, the history
// is gone, or it finished without a result.
template<typename T>
QCoro::Task<std::optional<T>> History::awaitFuture(QFuture<T> future, std::chrono::milliseconds wait)
{
    QFutureWatcher<T> watcher;
    watcher.setFuture(future);
    // Tied to this: once the history is gone the wait never resumes.
    const bool ended = co_await signalOrTimeout(&watcher, &QFutureWatcherBase::finished, wait, this, time_);
    if (!ended || future.resultCount() == 0)
        co_return std::nullopt;
    co_return future.result();
}

namespace {

AgencyServer &agencyServerOf(HistoryBackend &backend)
{
    // Called inside a job on the history's thread; the error thrown when no server is set is the
    // one agencyBlocks catches.
    if (AgencyServer *server = backend.agencyServer())
        return *server;
    throw VelarionError(QStringLiteral("Сервер истории агентства не задан (раздел [HISTORY] или --history-server)."));
}

} // namespace

template<typename T>
QCoro::Task<std::optional<ServerAnswer<T>>> History::askAgency(std::function<T(ServerHistoryStore &)> read,
                                                               std::chrono::milliseconds wait)
{
    // (Named functions: GCC 12 destroys a closure made inside a co_await expression twice.)
    std::function<QFuture<ServerAnswer<T>>(HistoryBackend &)> ask = [read](HistoryBackend &b) {
        // Runs on the history's thread and only posts the read: the read itself runs on the
        // server's thread after an upload, so the history's thread is not held by the server.
        return agencyServerOf(b).read<T>(read);
    };
    QFuture<ServerAnswer<T>> future = co_await run<QFuture<ServerAnswer<T>>>(std::move(ask));
    // Nothing when the server has not answered within wait or the history went away; an answer
    // without a value when the read threw there.
    co_return co_await awaitFuture(future, wait);
}

template<typename T>
QCoro::Task<T> History::readAgency(std::function<T(ServerHistoryStore &)> read, std::chrono::milliseconds wait)
{
    const std::optional<ServerAnswer<T>> answer = co_await askAgency(std::move(read), wait);
    if (!answer)
        throw VelarionError(QStringLiteral("Сервер истории агентства пока не отвечает: итоги агентства будут, когда он "
                                           "ответит (итоги этой программы — stats без scope=agency)."));
    // The server's error is reworded through serverFailureMessage, and no failure kind is
    // attached.
    if (!answer->value)
        throw VelarionError(serverFailureMessage(answer->error));
    co_return std::move(*answer->value);
}

QCoro::Task<DayTotals> History::agencyDayTotals(QDate day, QString profile, std::chrono::milliseconds wait)
{
    // Of the agency readings only this one and agencyOriginDailyTotals pass their caller's wait
    // on.
    return readAgency<DayTotals>([day, profile](ServerHistoryStore &s) { return s.dayTotals(day, profile); }, wait);
}

QCoro::Task<QList<DayTotals>> History::agencyDailyTotals(QDate first, QDate last, QString profile)
{
    return readAgency<QList<DayTotals>>(
        [first, last, profile](ServerHistoryStore &s) { return s.dailyTotals(first, last, profile); });
}

QCoro::Task<QList<ProfileTotals>> History::agencyProfileTotals(QDate day)
{
    return readAgency<QList<ProfileTotals>>([day](ServerHistoryStore &s) { return s.profileTotals(day); });
}

QCoro::Task<QList<OriginTotals>> History::agencyOriginTotals(QDate day)
{
    return readAgency<QList<OriginTotals>>([day](ServerHistoryStore &s) { return s.originTotals(day); });
}

QCoro::Task<QList<OriginTotals>> History::agencyOriginDailyTotals(QDate first, QDate last, QString profile,
                                                                  std::chrono::milliseconds wait)
{
    return readAgency<QList<OriginTotals>>(
        [first, last, profile](ServerHistoryStore &s) { return s.originDailyTotals(first, last, profile); }, wait);
}

QCoro::Task<QList<TemplateTotals>> History::agencyTemplateTotals(QDate day, QString profile)
{
    return readAgency<QList<TemplateTotals>>(
        [day, profile](ServerHistoryStore &s) { return s.templateTotals(day, profile); });
}

QCoro::Task<QList<OriginatedAttempt>> History::agencyAttempts(QDate first, QDate last, QString profile)
{
    return readAgency<QList<OriginatedAttempt>>(
        [first, last, profile](ServerHistoryStore &s) { return s.attempts(first, last, profile); });
}

QCoro::Task<bool> History::agencyUploaded()
{
    std::function<QFuture<bool>(HistoryBackend &)> ask = [](HistoryBackend &b) { return agencyServerOf(b).uploadNow(); };
    const QFuture<bool> future = co_await run<QFuture<bool>>(std::move(ask));
    co_return (co_await awaitFuture(future, std::chrono::milliseconds(-1))).value_or(false);
}

namespace {

AgencyBlocksReading readAndKeepBlocks(ServerHistoryStore &server, const QString &localCopy, const QDateTime &savedUtc)
{
    // Runs on the server's thread: the list is read, then saved to the local copy with its save
    // time, and what saveAgencyBlocks returns becomes the reading's problem.
    AgencyBlocksReading reading;
    reading.blocks = server.agencyBlocks();
    reading.fromServer = true;
    reading.problem = saveAgencyBlocks(localCopy, reading.blocks, savedUtc);
    return reading;
}

QString notAnsweredWithin(std::chrono::milliseconds wait)
{
    // The wait in seconds, as a fraction: 2500 ms reads as 2.5 s.
    return QStringLiteral("the agency's server has not answered within %1 s").arg(wait.count() / 1000.0);
}

} // namespace

QCoro::Task<AgencyBlocksReading> History::agencyBlocks(QString localCopy, QDateTime savedUtc, std::chrono::milliseconds wait)
{
    // (Named functions: GCC 12 destroys a closure made inside a co_await expression twice.)
    std::function<AgencyBlocksReading(ServerHistoryStore &)> read = [localCopy, savedUtc](ServerHistoryStore &s) {
        return readAndKeepBlocks(s, localCopy, savedUtc);
    };
    std::optional<ServerAnswer<AgencyBlocksReading>> answer;
    try {
        answer = co_await askAgency(std::move(read), wait);
    } catch (const VelarionError &) {
        co_return AgencyBlocksReading{};  // no server set: no agency list
    }
    if (answer && answer->value)
        co_return std::move(*answer->value);
    // The server gave no answer or its read failed: the local copy is read on the history's thread
    // instead.
    const QString problem = answer ? answer->error : notAnsweredWithin(wait);
    std::function<AgencyBlocksReading(HistoryBackend &)> readCopy = [localCopy](HistoryBackend &) {
        return readAgencyBlocks(localCopy);
    };
    AgencyBlocksReading copy = co_await run<AgencyBlocksReading>(std::move(readCopy));
    // With server problem P and copy problem C the note reads "P; C"; with no copy problem it is P
    // alone.
    copy.problem = copy.problem.isEmpty() ? problem : problem + QStringLiteral("; ") + copy.problem;
    co_return copy;
}

QCoro::Task<AgencyBlocksReading> History::changeAgencyBlocks(AgencyBlock block, bool blocked, QString localCopy,
                                                            QDateTime savedUtc, std::chrono::milliseconds wait)
{
    std::function<AgencyBlocksReading(ServerHistoryStore &)> change = [block, blocked, localCopy, savedUtc](ServerHistoryStore &s) {
        // Unblocking needs only the block's man; after either change the list is read back and
        // saved.
        const bool changed = blocked ? s.blockForAgency(block) : s.unblockForAgency(block.man);
        AgencyBlocksReading reading = readAndKeepBlocks(s, localCopy, savedUtc);
        reading.changed = changed;
        return reading;
    };
    const std::optional<ServerAnswer<AgencyBlocksReading>> answer = co_await askAgency(std::move(change), wait);
    // Unlike agencyBlocks there is no local fallback here: no answer is a timeout error, and a
    // failed read is a lost connection.
    if (!answer)
        throw VelarionError(notAnsweredWithin(wait), Failure::timeOut);
    if (!answer->value)
        throw VelarionError(answer->error, Failure::connectionLost);
    co_return std::move(*answer->value);
}

QCoro::Task<QList<AgencyWritten>> History::agencyWrittenOn(QDate day, std::chrono::milliseconds wait)
{
    std::function<QList<AgencyWritten>(ServerHistoryStore &)> read = [day](ServerHistoryStore &s) { return s.menWrittenOn(day); };
    const std::optional<ServerAnswer<QList<AgencyWritten>>> answer = co_await askAgency(std::move(read), wait);
    if (!answer)
        throw VelarionError(notAnsweredWithin(wait), Failure::timeOut);
    if (!answer->value)
        throw VelarionError(answer->error, Failure::connectionLost);
    co_return std::move(*answer->value);
}

QCoro::Task<bool> History::exportDay(std::shared_ptr<CsvExportFile> file, QDate day, const AttemptsExport &what)
{
    // The agency's day is read on the server's thread: the history's thread only writes it.
    std::optional<QList<OriginatedAttempt>> agencyDay;
    // The agency's attempts are awaited first, so a failure there throws before anything is
    // written for this day.
    if (what.agency)
        agencyDay = co_await agencyAttempts(day, day, what.profile);
    // (A named std::function: GCC 12 destroys a closure made inside a co_await expression twice.)
    std::function<bool(HistoryBackend &)> writeDay = [file, day, profile = what.profile, agencyDay](HistoryBackend &b) {
        // The agency's rows are carried into the job by value; without them the local attempts are
        // read there.
        return agencyDay ? file->write(*agencyDay) : file->write(b.attempts(day, day, profile));
    };
    co_return co_await run<bool>(std::move(writeDay));
}

QCoro::Task<bool> History::exportAttempts(QString path, AttemptsExport what, std::shared_ptr<ExportProgress> progress)
{
    // The range counts both ends: first to first plus four days gives 5; a last before first
    // counts as first and gives 1.
    const int days = int(what.first.daysTo(std::max(what.first, what.last))) + 1;
    auto file = std::make_shared<CsvExportFile>(path, what.names, what.agency);
    std::optional<VelarionError> failure;
    bool saved = false;
    try {
        std::function<bool(HistoryBackend &)> open = [file](HistoryBackend &) { return file->open(); };
        bool written = co_await run<bool>(std::move(open));
        // Stops at the first day whose write fails, or once cancelled; progress counts only
        // written days.
        for (int i = 0; written && i < days && !progress->isCancelled(); ++i) {
            written = co_await exportDay(file, what.first.addDays(i), what);
            if (written)
                Q_EMIT progress->progressed(i + 1, days);
        }
        // Committed only when every day was written and nothing was cancelled; otherwise
        // discarded, and saved is then false whatever the discard returns.
        const bool keep = written && !progress->isCancelled();
        std::function<bool(HistoryBackend &)> finish = [file, keep](HistoryBackend &) {
            return keep ? file->commit() : file->discard();
        };
        saved = co_await run<bool>(std::move(finish)) && keep;
    } catch (const VelarionError &e) {
        failure = e;
    }
    // The discard waits until after the handler because co_await is not allowed inside a catch
    // block; the caught error is then rethrown.
    if (failure) {
        std::function<bool(HistoryBackend &)> drop = [file](HistoryBackend &) { return file->discard(); };
        co_await run<bool>(std::move(drop));
        throw *failure;
    }
    co_return saved;
}

QCoro::Task<bool> History::saveFile(QString path, QByteArray bytes)
{
    std::function<bool(HistoryBackend &)> save = [path, bytes](HistoryBackend &) { return CsvExportFile::save(path, bytes); };
    co_return co_await run<bool>(std::move(save));
}

QCoro::Task<> History::flushed()
{
    std::function<bool(HistoryBackend &)> nothing = [](HistoryBackend &) { return true; };
    // An empty job: it finishes only after every job queued before it, so the await means earlier
    // writes have run.
    co_await run<bool>(std::move(nothing));
}

QCoro::Task<bool> History::close(std::chrono::milliseconds bound)
{
    // A second close reports only whether the thread has stopped by now.
    if (closed_)
        co_return thread_->isFinished();
    closed_ = true;
    auto done = std::make_shared<QPromise<void>>();
    QFutureWatcher<void> watcher;
    watcher.setFuture(done->future());
    done->start();
    QMetaObject::invokeMethod(worker_, [this, done] {
        finishThread();
        done->finish();
    }, Qt::QueuedConnection);
    // False when the teardown has not run within bound; the destructor then still waits for the
    // thread, with no bound.
    const bool ended = co_await signalOrTimeout(&watcher, &QFutureWatcherBase::finished, bound, this, time_);
    deliverLog();
    co_return ended;
}

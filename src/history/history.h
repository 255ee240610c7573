#pragma once
// The history as the program uses it: one store (a HistoryBackend) living on a thread of its
// own, so the window never waits for the file. Writes are queued in order and not waited for;
// a read is served after every write queued before it and awaited. Everything is called from
// the thread that made the History; the backend is made, used and destroyed on the history's
// thread only, and its log lines reach the given log on the calling thread. It is read through
// its named methods alone, the agency's readings and the export included.

#include "core/errors.h"
#include "core/reporting.h"
#include "core/time_source.h"
#include "history/agency_lists.h"
#include "history/history_backend.h"
#include "history/history_export.h"
#include "history/row_origin.h"

#include <QFuture>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class QThread;
class ServerHistoryStore;
template<typename T>
struct ServerAnswer;

// Which attempts an export writes: the days from first to last, of profile (every profile's
// when empty); agency: every machine's, from the agency's server.
struct AttemptsExport {
    QDate first;
    QDate last;
    QString profile;
    bool agency = false;
    OutcomeNames names;  // the outcome as the file shows it
};

// An export as its caller follows it: progressed after each day written; cancel ends it before
// the next day, and no file is left.
class ExportProgress : public QObject {
    Q_OBJECT
public:
    void cancel() { cancelled_ = true; }
    bool isCancelled() const { return cancelled_; }

Q_SIGNALS:
    void progressed(int days, int ofDays);

private:
    std::atomic<bool> cancelled_ = false;
};

class History : public QObject {
    Q_OBJECT
public:
    using MakeBackend = std::function<std::unique_ptr<HistoryBackend>(LogFn log)>;

    // make runs first on the history's thread; the log it is given may be called there. time:
    // what the bounded waits are measured on.
    History(MakeBackend make, LogFn log, TimeSource &time, QObject *parent = nullptr);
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

    // The whole agency's readings, from its server, read on the server's thread after this
    // program's rows went to it (and after the writes queued before them reached the file). Each
    // throws VelarionError when no server is set, the server cannot be read, or it has not
    // answered within wait (negative: no bound of its own; every statement on the server is
    // bounded all the same).
    QCoro::Task<DayTotals> agencyDayTotals(QDate day, QString profile = {},
                                           std::chrono::milliseconds wait = std::chrono::milliseconds(-1));
    QCoro::Task<QList<DayTotals>> agencyDailyTotals(QDate first, QDate last, QString profile = {});
    QCoro::Task<QList<ProfileTotals>> agencyProfileTotals(QDate day);
    // Per machine and profile, by machine then profile.
    QCoro::Task<QList<OriginTotals>> agencyOriginTotals(QDate day);
    // Per day, machine and profile from first to last (see ServerHistoryStore::originDailyTotals).
    QCoro::Task<QList<OriginTotals>> agencyOriginDailyTotals(QDate first, QDate last, QString profile = {},
                                                             std::chrono::milliseconds wait = std::chrono::milliseconds(-1));
    QCoro::Task<QList<TemplateTotals>> agencyTemplateTotals(QDate day, QString profile = {});
    QCoro::Task<QList<OriginatedAttempt>> agencyAttempts(QDate first, QDate last, QString profile = {});
    // Sends what waits now; true when the server took it all (false too once the history closed).
    QCoro::Task<bool> agencyUploaded();

    // The agency's lists (the server's thread reads them, as the readings above). The block list,
    // saved to the copy at localCopy; when the server has not answered within wait, or could not
    // be read, the copy's list with why. Without a server set: an empty list.
    // savedUtc: the copy's time.
    QCoro::Task<AgencyBlocksReading> agencyBlocks(QString localCopy, QDateTime savedUtc, std::chrono::milliseconds wait);
    // Blocks or unblocks a man for the agency on its server, then reads the list as agencyBlocks
    // does; throws VelarionError when no server is set or the server has not done it within wait.
    QCoro::Task<AgencyBlocksReading> changeAgencyBlocks(AgencyBlock block, bool blocked, QString localCopy,
                                                        QDateTime savedUtc, std::chrono::milliseconds wait);
    // The men the agency wrote on day or who were at their daily limit; throws as above.
    QCoro::Task<QList<AgencyWritten>> agencyWrittenOn(QDate day, std::chrono::milliseconds wait);

    // Writes the attempts of export's days to path as CSV (see CsvExportFile), a day at a time on
    // the history's thread, so that its other work gets its turn between the days. True once the
    // file is saved; false, and no file left, when cancelled or once the history closed; throws
    // VelarionError (no file left) when it could not be written or the agency's server read.
    QCoro::Task<bool> exportAttempts(QString path, AttemptsExport what, std::shared_ptr<ExportProgress> progress);

    // Saves bytes as the whole file at path (see CsvExportFile::save) on the history's thread;
    // false once the history closed; throws VelarionError (no file left) when it could not.
    QCoro::Task<bool> saveFile(QString path, QByteArray bytes);

    // Ends once every write queued before it is done.
    QCoro::Task<> flushed();
    // Drains the queue and closes the store, waiting at most bound; true when it closed. Later
    // writes are dropped and reads read empty.
    QCoro::Task<bool> close(std::chrono::milliseconds bound);
    bool isClosed() const { return closed_; }

private:
    // Any work on the store, on the history's thread, after what was queued before. A
    // VelarionError it throws reaches the awaiting code. ifClosed: the answer once closed.
    template<typename T>
    QCoro::Task<T> run(std::function<T(HistoryBackend &)> work, T ifClosed = T{});
    // How a job queued by run() ended: the VelarionError it threw, if any.
    struct JobEnd {
        QString error;
        Failure kind = Failure::other;
    };
    // run()'s work for every type: queues work and follows it to its end.
    QCoro::Task<JobEnd> runJob(std::function<void(HistoryBackend &)> work);
    // The server's answer to read, or none when it has not answered within wait; throws when no
    // server is set.
    template<typename T>
    QCoro::Task<std::optional<ServerAnswer<T>>> askAgency(std::function<T(ServerHistoryStore &)> read,
                                                          std::chrono::milliseconds wait);
    // A reading of the agency's server, bounded by wait.
    template<typename T>
    QCoro::Task<T> readAgency(std::function<T(ServerHistoryStore &)> read,
                              std::chrono::milliseconds wait = std::chrono::milliseconds(-1));
    // The future's answer once it ends, or none: the history closed, or wait passed first.
    template<typename T>
    QCoro::Task<std::optional<T>> awaitFuture(QFuture<T> future, std::chrono::milliseconds wait);
    // One day of an export, on the history's thread.
    QCoro::Task<bool> exportDay(std::shared_ptr<CsvExportFile> file, QDate day, const AttemptsExport &what);

    // Queues job on the history's thread; false once closed. The job gets the store (null
    // when there is none).
    bool post(std::function<void(HistoryBackend *)> job);
    void deliverLog();
    void finishThread();

    LogFn log_;
    TimeSource &time_;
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
    // Written on the history's thread before the job ends, read here after.
    auto value = std::make_shared<std::optional<T>>();
    // (A named task: GCC 12 destroys what a co_await expression makes twice.)
    QCoro::Task<JobEnd> job = runJob([value, work = std::move(work)](HistoryBackend &backend) {
        value->emplace(work(backend));
    });
    const JobEnd end = co_await std::move(job);
    if (!end.error.isEmpty())
        throw VelarionError(end.error, end.kind);
    if (!*value)
        co_return ifClosed;
    co_return std::move(**value);
}

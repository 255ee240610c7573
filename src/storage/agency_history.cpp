/*
 * Wraps the local history file with uploads to the agency's server. Every write goes to the local
 * store first and then schedules an upload on a single-shot timer, so writes already queued on the
 * thread finish before one upload sends what waits, in batches of uploadBatchRows. All readings
 * here come from the local store. A failed upload counts a failure and arms the timer with
 * HistoryUploader's retry delay; the first failure of a streak logs and emits away, and the next
 * success resets the count and emits back. makeHistoryBackend picks this class or the plain file
 * store by whether a server address is set.
 */
#include "storage/agency_history.h"

#include "core/errors.h"

namespace {

// Rows go in batches of this many: large enough for few round trips, small enough that a read
// queued behind an upload waits little.
constexpr int uploadBatchRows = 500;

} // namespace

AgencyHistory::AgencyHistory(const QString &file, HistoryServerAddress address, RowOrigin origin, LogFn logFn,
                             HistoryServerStatus *serverStatus)
    : local_(file, logFn), server_(std::move(address)), uploader(local_, server_), log(std::move(logFn)),
      status(serverStatus)
{
    local_.setOrigin(origin.machine, origin.host);
    uploadTimer.setSingleShot(true);
    // The timer is a member, so it and this connection are destroyed with the object before the
    // captured this could dangle.
    QObject::connect(&uploadTimer, &QTimer::timeout, [this] { upload(); });
    log(QStringLiteral("общая история агентства: ") + server_.address().displayText(), 1);
    scheduleUpload();  // rows an earlier start could not send
}

AgencyHistory::~AgencyHistory() = default;

qint64 AgencyHistory::beginRun(const QString &profile, const QDateTime &started)
{
    const qint64 id = local_.beginRun(profile, started);
    scheduleUpload();
    return id;
}

void AgencyHistory::recordAttempt(const AttemptRecord &attempt)
{
    local_.recordAttempt(attempt);
    scheduleUpload();
}

qint64 AgencyHistory::recordPendingAttempt(const AttemptRecord &attempt)
{
    // No upload is scheduled here: completeAttempt schedules one once the answer is recorded.
    return local_.recordPendingAttempt(attempt);  // the server gets it once its answer is in
}

void AgencyHistory::completeAttempt(qint64 id, const AttemptRecord &attempt)
{
    local_.completeAttempt(id, attempt);
    scheduleUpload();
}

void AgencyHistory::endRun(const RunRecord &run)
{
    local_.endRun(run);
    scheduleUpload();
}

DayTotals AgencyHistory::dayTotals(QDate day, const QString &profile)
{
    return local_.dayTotals(day, profile);
}

QList<DayTotals> AgencyHistory::dailyTotals(QDate first, QDate last, const QString &profile)
{
    return local_.dailyTotals(first, last, profile);
}

QSet<QString> AgencyHistory::menAnsweredFinally(QDate day, const QString &profile)
{
    return local_.menAnsweredFinally(day, profile);
}

QList<ProfileTotals> AgencyHistory::profileTotals(QDate day)
{
    return local_.profileTotals(day);
}

QList<TemplateTotals> AgencyHistory::templateTotals(QDate day, const QString &profile)
{
    return local_.templateTotals(day, profile);
}

QList<AttemptRecord> AgencyHistory::attempts(QDate first, QDate last, const QString &profile)
{
    return local_.attempts(first, last, profile);
}

std::optional<RunRecord> AgencyHistory::lastRun(const QString &profile)
{
    return local_.lastRun(profile);
}

QList<AttemptRecord> AgencyHistory::attemptsToMan(const QString &man)
{
    return local_.attemptsToMan(man);
}

int AgencyHistory::removeAttemptsBefore(QDate day, int batch)
{
    // Only rows already uploaded are removed, so rows still waiting for the server stay in the
    // file.
    return local_.removeUploadedAttemptsBefore(day, batch);
}

// While the server is away the next try waits its turn; otherwise the upload runs once the
// writes already queued are done, so a burst of rows goes in one round.
void AgencyHistory::scheduleUpload()
{
    // An active timer is left alone: during a retry pause new writes do not cut the wait short,
    // and a zero-delay start already pending takes the new rows along.
    if (!uploadTimer.isActive())
        uploadTimer.start(0);
}

void AgencyHistory::upload()
{
    if (uploadNow())
        return;
    // uploadNow has already raised failures, so each failed round waits HistoryUploader's delay
    // for the new count.
    uploadTimer.start(HistoryUploader::retryDelay(failures));
}

bool AgencyHistory::uploadNow()
{
    try {
        uploader.uploadPending(uploadBatchRows);
    } catch (const VelarionError &e) {
        ++failures;
        // exchange returns the previous flag, so only the first failure of a streak logs and emits
        // away; status must not be null.
        if (!status->away_.exchange(true)) {
            log(QStringLiteral("сервер общей истории недоступен, записи ждут в файле: ") + e.message(), 1);
            Q_EMIT status->away(e.message());
        }
        return false;
    }
    failures = 0;
    // Likewise only the first success after a streak logs and emits back.
    if (status->away_.exchange(false)) {
        log(QStringLiteral("сервер общей истории снова доступен, ждавшие записи отправлены"), 1);
        Q_EMIT status->back();
    }
    return true;
}

std::unique_ptr<HistoryBackend> makeHistoryBackend(const QString &file, const HistoryServerAddress &address,
                                                   const RowOrigin &origin, LogFn log, HistoryServerStatus *status)
{
    if (address.isSet())
        return std::make_unique<AgencyHistory>(file, address, origin, std::move(log), status);
    auto local = std::make_unique<HistoryStore>(file, std::move(log));
    local->setOrigin(origin.machine, origin.host);
    return local;
}

ServerHistoryStore &agencyServerOf(HistoryBackend &backend)
{
    if (auto *agency = dynamic_cast<AgencyHistory *>(&backend)) {
        // The result is ignored: if the server cannot take the rows, the reading still goes to the
        // server.
        agency->uploadNow();  // the agency's readings include this program's latest rows
        return agency->server();
    }
    // Reached when the backend is the plain file store, that is when no server address was set.
    throw VelarionError(QStringLiteral("Сервер истории агентства не задан (раздел [HISTORY] или --history-server)."));
}

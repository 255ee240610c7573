/*
 * Writes every row to history.db first and only then tells the agency server that rows were
 * written, so the server side can send what it still lacks; every reading is answered from the
 * local file alone. The constructor settles the machine identity before the server object is made.
 * That way the local store and the server name the same machine. makeHistoryBackend returns this
 * class only when a server address is set, else a plain local store.
 */
#include "history/agency_history.h"

AgencyHistory::AgencyHistory(const QString &file, HistoryServerAddress address, MachineIdentity known, QString host,
                             LogFn logFn, HistoryServerStatus *status, TimeSource &retryTime)
    : local_(file, logFn), log(std::move(logFn))
{
    // chooseOrigin needs local_ (for the file ID) and log, both already built by the initializer
    // list; server_ is made after it because it is handed origin_.
    origin_ = chooseOrigin(known, host, status);
    local_.setOrigin(origin_.machine, origin_.host);
    log(QStringLiteral("общая история агентства: ") + address.displayText(), 1);
    server_ = std::make_unique<AgencyServer>(file, std::move(address), origin_, log, status, retryTime);
}

AgencyHistory::~AgencyHistory() = default;

RowOrigin AgencyHistory::chooseOrigin(const MachineIdentity &known, const QString &host, HistoryServerStatus *status)
{
    const QString historyFile = local_.fileId();
    RowOrigin origin{known.machine, host, known.name};
    // An empty known host or file ID counts as never seen, not as a copy. Example: known host "A",
    // this host "B": copied, new ID. Known host empty, this host "B": not copied, the known ID is
    // kept.
    const bool copied = (!known.host.isEmpty() && known.host != host)
                        || (!known.historyFile.isEmpty() && !historyFile.isEmpty() && known.historyFile != historyFile);
    if (copied) {
        // The known name stays; only the machine ID is replaced.
        origin.machine = HistoryStore::newUid();
        log(QStringLiteral("ID машины %1 уже записывал историю на другом компьютере (%2) или с другим файлом истории: "
                           "эта копия программы получила свой ID машины %3")
                .arg(known.machine, known.host.isEmpty() ? QStringLiteral("?") : known.host, origin.machine),
            1);
    }
    // Also fires when nothing was copied but something differs. On a first use, for example,
    // known.host is empty and host is "B", so the settings can store the host and file now seen.
    if (copied || known.host != host || known.historyFile != historyFile)
        Q_EMIT status->machineChosen(origin.machine, host, historyFile);
    return origin;
}

qint64 AgencyHistory::beginRun(const QString &profile, const QDateTime &started)
{
    const qint64 id = local_.beginRun(profile, started);
    // The local write comes first, so a server that is away loses nothing: the row waits in the
    // file.
    server_->rowsWritten();
    return id;
}

void AgencyHistory::recordAttempt(const AttemptRecord &attempt)
{
    local_.recordAttempt(attempt);
    server_->rowsWritten();
}

qint64 AgencyHistory::recordPendingAttempt(const AttemptRecord &attempt)
{
    return local_.recordPendingAttempt(attempt);  // the server gets it once its answer is in
}

void AgencyHistory::completeAttempt(qint64 id, const AttemptRecord &attempt)
{
    local_.completeAttempt(id, attempt);
    // The pending row reaches the server only here, once the attempt is complete.
    server_->rowsWritten();
}

void AgencyHistory::endRun(const RunRecord &run)
{
    local_.endRun(run);
    server_->rowsWritten();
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
    // Passes day and batch to the local store's removeUploadedAttemptsBefore and answers its
    // count; the server's rows are not touched.
    return local_.removeUploadedAttemptsBefore(day, batch);
}

std::unique_ptr<HistoryBackend> makeHistoryBackend(const QString &file, const HistoryServerAddress &address,
                                                   const MachineIdentity &known, const QString &host, LogFn log,
                                                   HistoryServerStatus *status, TimeSource &retryTime)
{
    if (address.isSet())
        return std::make_unique<AgencyHistory>(file, address, known, host, std::move(log), status, retryTime);
    auto local = std::make_unique<HistoryStore>(file, std::move(log));
    // Without a server no copy check is made: the known machine ID is used as it is, with the
    // current host.
    local->setOrigin(known.machine, host);
    return local;
}

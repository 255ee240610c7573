#pragma once
// The history of send attempts and mailing runs: history.db (SQLite in WAL mode) in the program
// folder, kept across runs. Tables attempts(id, at, run, profile, man, template, category,
// outcome, detail) and runs(id, profile, started, ended, sent, notSent, failed, endReason); times
// are local "YYYY-MM-DDTHH:MM:SS"; every row also has a uid, unique beyond this file. Writing
// never throws: the first failure is logged, later ones are not, and the run goes on. A file
// SQLite cannot read is moved aside and a new one started. Every value is bound as a parameter.

#include "core/errors.h"
#include "core/reporting.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class SqlConnection;

// What an attempt came to.
namespace Outcome {
inline const QString sent = QStringLiteral("sent");                      // code 0
inline const QString manDailyLimit = QStringLiteral("man-daily-limit");  // code 1
inline const QString profileMaximum = QStringLiteral("profile-maximum"); // code 2
inline const QString quotaA = QStringLiteral("quota-a");                 // code 3
inline const QString alreadySent = QStringLiteral("already-sent");       // codes 4 and 7
inline const QString refused = QStringLiteral("refused");                // code 5
inline const QString quotaB = QStringLiteral("quota-b");                 // code 6
inline const QString unknownAnswer = QStringLiteral("unknown-answer");   // no answer text matched
inline const QString failed = QStringLiteral("failed");                  // a request or page failed
inline const QString templateError = QStringLiteral("template-error");   // the template check refused it
// The confirmation went out and its answer has not come yet; the answer replaces it.
inline const QString pending = QStringLiteral("pending");
// Left pending by a program that was killed: the site most likely took the mail, so it counts
// as sent for the daily cap and for skipping the man, but not in the sent totals.
inline const QString interrupted = QStringLiteral("interrupted");
} // namespace Outcome

// The outcome of the site's answer code 0..7.
QString outcomeOfAnswer(int code);
// The answers that refuse this man: they count as "not sent".
bool isNotSent(const QString &outcome);

// Why a run ended.
namespace RunEnd {
inline const QString stop = QStringLiteral("stop");
inline const QString profileMaximum = QStringLiteral("profile-maximum");
inline const QString quotas = QStringLiteral("quotas");
inline const QString noMen = QStringLiteral("no-men");
inline const QString closed = QStringLiteral("closed");
inline const QString error = QStringLiteral("error");
inline const QString interrupted = QStringLiteral("interrupted");  // the program was killed during the run
inline const QString dailyCap = QStringLiteral("daily-cap");  // the profile sent its own daily cap
} // namespace RunEnd

struct AttemptRecord {
    QDateTime at;
    qint64 run = 0;
    QString profile;
    QString man;
    QString tplName;
    QString category;
    QString outcome;
    QString detail;  // the reason of a failed attempt
    bool operator==(const AttemptRecord &) const = default;
};

struct RunRecord {
    qint64 id = 0;
    QString profile;
    QDateTime started;
    QDateTime ended;  // invalid while the run goes on
    int sent = 0;
    int notSent = 0;
    int failed = 0;
    QString endReason;
    int pausedSeconds = 0;  // how long the operator held the run paused
};

struct DayTotals {
    QDate day;
    int attempts = 0;
    int sent = 0;
    int notSent = 0;
    int failed = 0;
    int interrupted = 0;  // answers never read: the program was killed (counted in attempts only)
    bool operator==(const DayTotals &) const = default;
};

struct ProfileTotals {
    QString profile;
    DayTotals totals;
    bool operator==(const ProfileTotals &) const = default;
};

struct TemplateTotals {
    QString tplName;
    int sent = 0;
    int notSent = 0;
    bool operator==(const TemplateTotals &) const = default;
};

// What a store of the history offers: the program's History drives one on its own thread.
// Writing never throws; reading a history that cannot be read reads as empty. profile: only that
// profile's attempts and runs; empty: every profile's.
class HistoryBackend {
public:
    virtual ~HistoryBackend() = default;

    // A new run; returns its id, 0 when it could not be recorded.
    virtual qint64 beginRun(const QString &profile, const QDateTime &started) = 0;
    virtual void recordAttempt(const AttemptRecord &attempt) = 0;
    // An attempt whose answer is still to come, written as Outcome::pending before the request
    // that the answer follows; returns its id, 0 when it could not be recorded (a store that
    // keeps no pending rows records nothing until the answer).
    virtual qint64 recordPendingAttempt(const AttemptRecord &attempt) { (void)attempt; return 0; }
    // The pending attempt id with its outcome and detail; with no such pending attempt (id 0)
    // the attempt is recorded as a new one.
    virtual void completeAttempt(qint64 id, const AttemptRecord &attempt) { (void)id; recordAttempt(attempt); }
    // Writes the run's end, counts and reason (by its id).
    virtual void endRun(const RunRecord &run) = 0;

    virtual DayTotals dayTotals(QDate day, const QString &profile = {}) = 0;
    // One entry per day from first to last, days without attempts included.
    virtual QList<DayTotals> dailyTotals(QDate first, QDate last, const QString &profile = {}) = 0;
    // The men whose answer to profile on day was final: sent, his daily limit, already sent,
    // receiving refused.
    virtual QSet<QString> menAnsweredFinally(QDate day, const QString &profile) = 0;
    // The day's totals per profile that made attempts that day, by profile ID.
    virtual QList<ProfileTotals> profileTotals(QDate day) = 0;
    // Sent and not sent per template on day, by template code.
    virtual QList<TemplateTotals> templateTotals(QDate day, const QString &profile = {}) = 0;
    // The attempts from first to last (whole days), oldest first.
    virtual QList<AttemptRecord> attempts(QDate first, QDate last, const QString &profile = {}) = 0;
    virtual std::optional<RunRecord> lastRun(const QString &profile = {}) = 0;
    // Every attempt to that man, oldest first.
    virtual QList<AttemptRecord> attemptsToMan(const QString &man) { (void)man; return {}; }
    // Removes at most batch attempts from before day, oldest first; the runs and their totals
    // stay. Returns how many went.
    virtual int removeAttemptsBefore(QDate day, int batch) { (void)day; (void)batch; return 0; }
};

// The history in history.db. A plain synchronous class: it belongs to the thread that made it.
class HistoryStore : public HistoryBackend {
public:
    // Opened once per process, at start-up: runs left without an end, and attempts left
    // pending, are then closed as interrupted (closeInterruptedRuns).
    HistoryStore(QString file, LogFn log);
    ~HistoryStore() override;

    QString file() const { return path; }

    qint64 beginRun(const QString &profile, const QDateTime &started) override;
    void recordAttempt(const AttemptRecord &attempt) override;
    qint64 recordPendingAttempt(const AttemptRecord &attempt) override;
    // The completed row goes to the agency's server again.
    void completeAttempt(qint64 id, const AttemptRecord &attempt) override;
    void endRun(const RunRecord &run) override;
    // Attempts left pending become Outcome::interrupted (sent to the agency's server again).
    // Ends every run that has no end, as a process killed during its run leaves it: the counts
    // from its attempts, the end at its last attempt (at its start when it has none), the reason
    // RunEnd::interrupted. Only for runs of a process that is gone.
    void closeInterruptedRuns();

    DayTotals dayTotals(QDate day, const QString &profile = {}) override;
    QList<DayTotals> dailyTotals(QDate first, QDate last, const QString &profile = {}) override;
    QSet<QString> menAnsweredFinally(QDate day, const QString &profile) override;
    QList<ProfileTotals> profileTotals(QDate day) override;
    QList<TemplateTotals> templateTotals(QDate day, const QString &profile = {}) override;
    QList<AttemptRecord> attempts(QDate first, QDate last, const QString &profile = {}) override;
    std::optional<RunRecord> lastRun(const QString &profile = {}) override;
    QList<AttemptRecord> attemptsToMan(const QString &man) override;
    int removeAttemptsBefore(QDate day, int batch) override;
    // The same, but an attempt not yet sent to the agency's server stays until it is sent.
    int removeUploadedAttemptsBefore(QDate day, int batch);

    static QString timeText(const QDateTime &when);  // "YYYY-MM-DDTHH:MM:SS"
    // How often the whole file was checked since this store was made.
    int fullCheckCount() const { return fullChecks; }

    // Every row written from now on names this machine and host (rows of older files name none
    // and are read as this machine's).
    void setOrigin(const QString &machine, const QString &host);
    // This file's own ID, made at the first asking: a file moved aside and started anew has another.
    QString fileId();
    // A row's identity wherever it goes: unique for the life of the agency.
    static QString newUid();

private:
    void open(bool checkWhole);
    bool leftOpen();
    void addColumnIfMissing(const QString &table, const QString &column, const QString &type);
    void giveRowsTheirUid();
    void openOrMoveAside(bool checkWhole);
    // A statement found the file damaged: it is checked, and moved aside with a new one started
    // when the check fails. True when a file is open afterwards.
    bool recoverIfDamaged(const VelarionError &e);
    void writeOrRecover(const std::function<void()> &write);
    qint64 insertAttempt(const AttemptRecord &attempt);
    int removeOldAttempts(QDate day, int batch, bool uploadedOnly);
    void writeFailed(const QString &reason);

    QString path;
    LogFn log;
    std::unique_ptr<SqlConnection> db;
    bool failureLogged = false;
    QString machine;
    QString host;
    bool recovering = false;
    int fullChecks = 0;
};

// The outcome as a file shows it to the operator.
using OutcomeNames = std::function<QString(const QString &outcome)>;

// The attempts as CSV the way a Russian spreadsheet opens it as it is: UTF-8 with a byte-order
// mark, ';' between fields, CR LF, every field quoted, Russian column names, the outcome named by
// names (its code without), times as dd.MM.yyyy HH:mm:ss. A text that a spreadsheet would run as
// a formula gets a leading apostrophe.
QByteArray attemptsCsv(const QList<AttemptRecord> &attempts, const OutcomeNames &names = {});
// The same lines without the mark and the header, for a file written a batch at a time.
QByteArray attemptsCsvRows(const QList<AttemptRecord> &attempts, const OutcomeNames &names = {});

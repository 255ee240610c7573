#pragma once
// The history of send attempts and mailing runs: history.db (SQLite in WAL mode) in the program
// folder, kept across runs. Tables attempts(id, at, run, profile, man, template, category,
// outcome, detail) and runs(id, profile, started, ended, sent, notSent, failed, endReason); times
// are local "YYYY-MM-DDTHH:MM:SS"; every row also has a uid, unique beyond this file. Writing
// never throws: the first failure is logged, later ones are not, and the run goes on. A file
// SQLite cannot read is moved aside and a new one started. Every value is bound as a parameter.

#include "core/errors.h"
#include "core/reporting.h"
#include "history/attempt_outcome.h"
#include "history/history_backend.h"

#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>

class SqlConnection;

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
    AgencyServer *agencyServer() override { return nullptr; }
    // The same, but an attempt not yet sent to the agency's server stays until it is sent.
    int removeUploadedAttemptsBefore(QDate day, int batch);

    // The texts the history's tables (and the agency server's) hold times and days in.
    static QString timeText(const QDateTime &when);  // "YYYY-MM-DDTHH:MM:SS"
    static QDateTime fromTimeText(const QString &text);
    static QString dayText(QDate day);  // "YYYY-MM-DD"
    static QDate fromDayText(const QString &text);
    // The condition that keeps one profile's rows (none for every profile's), and its value.
    static QString profileCondition(const QString &profile);
    static QVariantList profileValue(const QString &profile);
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

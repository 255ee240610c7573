#pragma once

#include "history/history_records.h"

#include <QSet>
#include <optional>

class AgencyServer;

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
    virtual qint64 recordPendingAttempt(const AttemptRecord &attempt) = 0;
    // The pending attempt id with its outcome and detail; with no such pending attempt (id 0)
    // the attempt is recorded as a new one.
    virtual void completeAttempt(qint64 id, const AttemptRecord &attempt) = 0;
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
    virtual QList<AttemptRecord> attemptsToMan(const QString &man) = 0;
    // Removes at most batch attempts from before day, oldest first; the runs and their totals
    // stay. Returns how many went.
    virtual int removeAttemptsBefore(QDate day, int batch) = 0;
    // The agency's server this store sends its rows to; none when the file is the whole history.
    virtual AgencyServer *agencyServer() = 0;
};

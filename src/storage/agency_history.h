#pragma once
// The history of a copy that writes to the agency's server: history.db is written first, as
// always, and is the outbox; an uploader on the history's thread sends what the server lacks, in
// order, as soon as there is something, and again with a growing pause while the server is away.
// Mailing never waits for the server. Readings of this program come from the file; readings of
// the whole agency from the server.

#include "storage/history_server_address.h"
#include "storage/history_store.h"
#include "storage/history_uploader.h"
#include "storage/row_origin.h"
#include "storage/server_history_store.h"

#include <QObject>
#include <QTimer>
#include <memory>

// How the server is doing, for the window thread: it lives there and hears from the history's
// thread through queued signals.
class HistoryServerStatus : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    bool isAway() const { return away_; }

Q_SIGNALS:
    // The server could not be reached or refused: rows wait in the file. reason names no password.
    void away(const QString &reason);
    // The server has every row again.
    void back();

private:
    friend class AgencyHistory;
    std::atomic<bool> away_ = false;
};

class AgencyHistory : public HistoryBackend {
public:
    // On the history's thread. status: outlives this.
    AgencyHistory(const QString &file, HistoryServerAddress address, RowOrigin origin, LogFn log,
                  HistoryServerStatus *status);
    ~AgencyHistory() override;

    qint64 beginRun(const QString &profile, const QDateTime &started) override;
    void recordAttempt(const AttemptRecord &attempt) override;
    qint64 recordPendingAttempt(const AttemptRecord &attempt) override;
    void completeAttempt(qint64 id, const AttemptRecord &attempt) override;
    void endRun(const RunRecord &run) override;

    DayTotals dayTotals(QDate day, const QString &profile = {}) override;
    QList<DayTotals> dailyTotals(QDate first, QDate last, const QString &profile = {}) override;
    QSet<QString> menAnsweredFinally(QDate day, const QString &profile) override;
    QList<ProfileTotals> profileTotals(QDate day) override;
    QList<TemplateTotals> templateTotals(QDate day, const QString &profile = {}) override;
    QList<AttemptRecord> attempts(QDate first, QDate last, const QString &profile = {}) override;
    std::optional<RunRecord> lastRun(const QString &profile = {}) override;
    QList<AttemptRecord> attemptsToMan(const QString &man) override;
    // Only from the file: the agency's server keeps every machine's rows.
    int removeAttemptsBefore(QDate day, int batch) override;

    HistoryStore &local() { return local_; }
    // The agency's readings; they throw VelarionError while the server cannot be read.
    ServerHistoryStore &server() { return server_; }
    // Sends what waits now (tests and closing); false when the server could not take it.
    bool uploadNow();

private:
    void scheduleUpload();
    void upload();

    HistoryStore local_;
    ServerHistoryStore server_;
    HistoryUploader uploader;
    LogFn log;
    HistoryServerStatus *status;
    QTimer uploadTimer;
    int failures = 0;
};

// The store behind a History: the file alone when no server is set, otherwise the agency's
// history. Every row names origin.
std::unique_ptr<HistoryBackend> makeHistoryBackend(const QString &file, const HistoryServerAddress &address,
                                                   const RowOrigin &origin, LogFn log, HistoryServerStatus *status);

// The agency's server behind a History's store, with this program's rows sent to it first; throws
// VelarionError when no server is set.
ServerHistoryStore &agencyServerOf(HistoryBackend &backend);

#pragma once
// The history of a copy that writes to the agency's server: history.db is written first, as
// always, and is the outbox; the agency's server, on a thread of its own, sends what the server
// lacks. Mailing and the history's own readings never wait for the server. Readings of this
// program come from the file; readings of the whole agency from the server.

#include "history/agency_server.h"
#include "history/history_server_address.h"
#include "history/history_store.h"
#include "history/row_origin.h"

#include <memory>

// The machine a copy's rows name, as its settings keep it: the ID and where it was last seen.
struct MachineIdentity {
    QString machine;
    QString host;         // the host name it was used on
    QString historyFile;  // the ID of the history file it was used with
    QString name = {};    // what the agency's reports call it
};

class AgencyHistory : public HistoryBackend {
public:
    // On the history's thread. status and retryTime: outlive this (see AgencyServer). A machine
    // ID seen on another host or with another history file belongs to another copy of the
    // folder: this one gets a new ID.
    AgencyHistory(const QString &file, HistoryServerAddress address, MachineIdentity known, QString host, LogFn log,
                  HistoryServerStatus *status, TimeSource &retryTime);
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
    AgencyServer *agencyServer() override { return server_.get(); }

    HistoryStore &local() { return local_; }
    const RowOrigin &origin() const { return origin_; }

private:
    RowOrigin chooseOrigin(const MachineIdentity &known, const QString &host, HistoryServerStatus *status);

    HistoryStore local_;
    LogFn log;
    RowOrigin origin_;
    std::unique_ptr<AgencyServer> server_;
};

// The store behind a History: the file alone when no server is set, otherwise the agency's
// history. Every row names its machine and host.
std::unique_ptr<HistoryBackend> makeHistoryBackend(const QString &file, const HistoryServerAddress &address,
                                                   const MachineIdentity &known, const QString &host, LogFn log,
                                                   HistoryServerStatus *status, TimeSource &retryTime);

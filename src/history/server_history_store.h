#pragma once
// The agency's shared history on a PostgreSQL server (Qt's QPSQL driver): the attempts and runs
// of every machine, each row named by its uid (besides its machine and its id in that machine's
// history.db), so a row sent twice is stored once. Every statement has a time-out. Used from one thread (the history's worker); every value is bound
// as a parameter. A failure throws VelarionError and closes the connection; the next call opens it
// anew. No message names the password.

#include "history/agency_lists.h"
#include "history/history_server_address.h"
#include "history/row_origin.h"

#include <QDate>
#include <QList>
#include <QSet>
#include <QSqlQuery>
#include <QString>
#include <QStringList>

// The answer to taking a profile's lease: taken, or held by another machine (its name, and since
// when as the server's time of day, with the date when not today).
struct ProfileLease {
    bool taken = false;
    QString holderName;
    QString since;
};

// The server's own words in a failure this class threw (what follows the address).
QString serverReasonOf(const QString &message);

class ServerHistoryStore {
public:
    explicit ServerHistoryStore(HistoryServerAddress address);
    ~ServerHistoryStore();
    ServerHistoryStore(const ServerHistoryStore &) = delete;
    ServerHistoryStore &operator=(const ServerHistoryStore &) = delete;

    const HistoryServerAddress &address() const { return address_; }
    // Connects (when not connected) and creates the tables that are missing; throws when the
    // server cannot be reached or refuses.
    void connect();
    // Connects (when not connected) without touching a table; the server's version.
    QString serverVersion();
    bool isConnected() const { return connected; }
    void disconnect();
    // At each connection the server learns the name of the machine this store writes for (kept
    // by machine ID: the machine's rows show its latest name). An origin without a name or ID
    // names nothing.
    void nameMachineOnConnect(RowOrigin origin) { machine_ = std::move(origin); }

    // Stores rows the server does not have yet; rows it has are left as they are (but a pending
    // attempt takes its outcome). Answers the uids the server holds afterwards.
    QSet<QString> sendAttempts(const QList<OriginatedAttempt> &attempts);
    // Stores runs, replacing what the server had of a run while it went on (a run changes when it
    // ends). Answers the uids the server holds afterwards.
    QSet<QString> sendRuns(const QList<OriginatedRun> &runs);

    // Readings over every machine; profile: only that profile's rows, empty: all.
    QList<DayTotals> dailyTotals(QDate first, QDate last, const QString &profile = {});
    DayTotals dayTotals(QDate day, const QString &profile = {});
    QList<ProfileTotals> profileTotals(QDate day);
    // The day's totals per machine and profile, by machine then profile.
    QList<OriginTotals> originTotals(QDate day);
    // The totals per day, machine and profile from first to last (whole days; a day, machine or
    // profile without attempts has no row), by day, machine, profile. Each origin carries the
    // machine's name, when it gave one.
    QList<OriginTotals> originDailyTotals(QDate first, QDate last, const QString &profile = {});
    QList<TemplateTotals> templateTotals(QDate day, const QString &profile = {});
    // The attempts from first to last (whole days), by time then machine.
    QList<OriginatedAttempt> attempts(QDate first, QDate last, const QString &profile = {});

    // Takes or renews machine's lease of profile: granted when free, held by this machine, or
    // its holder's heartbeat is older than leaseSeconds by the server's clock.
    ProfileLease takeLease(const QString &profile, const QString &machine, const QString &machineName, int leaseSeconds);
    // Frees machine's leases of those profiles (another machine's are left).
    void releaseLeases(const QString &machine, const QStringList &profiles);
    // The agency's block list (server_agency_lists.cpp), by man.
    QList<AgencyBlock> agencyBlocks();
    // Blocks a man for the agency; one blocked already keeps who blocked him first. Each answers
    // whether the list changed.
    bool blockForAgency(const AgencyBlock &block);
    bool unblockForAgency(const QString &man);
    // The men the agency wrote on day (sent, or left unanswered by a kill) or whose answer that
    // day was his daily limit: one row per man, his first such attempt.
    QList<AgencyWritten> menWrittenOn(QDate day);

private:
    void open();
    QString connectOptions() const;
    QSqlQuery run(const QString &statement, const QVariantList &values = {});
    static bool execute(QSqlQuery &query, const QString &statement, const QVariantList &values);
    void createTables();
    void nameMachine();
    void createListTables();
    void insertAttemptBatch(const QList<OriginatedAttempt> &batch);
    QSet<QString> storedUids(const QString &table, const QVariantList &uids);
    [[noreturn]] void fail(const QString &what, QString reason);

    HistoryServerAddress address_;
    QString connectionName;
    RowOrigin machine_;
    bool connected = false;
};

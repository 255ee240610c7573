#include "history/server_history_store.h"

#include "core/errors.h"
#include "history/attempt_outcome.h"
#include "history/history_store.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QStringList>
#include <QVariant>

namespace {

const QString driverName = QStringLiteral("QPSQL");
constexpr int attemptBatchRows = 200;  // rows per INSERT: few round trips, statements of moderate size

QVariant utcValue(const QDateTime &when)
{
    return when.isValid() ? QVariant(utcText(when)) : QVariant();
}

QVariant timeValue(const QDateTime &when)
{
    return when.isValid() ? QVariant(HistoryStore::timeText(when)) : QVariant();
}

// The counts of the history's day readings, over attempts from first to last (whole days).
const QString agencyCountColumns = QStringLiteral(
    "COUNT(*), COUNT(*) FILTER (WHERE outcome = ?), COUNT(*) FILTER (WHERE outcome IN (?, ?, ?)), "
    "COUNT(*) FILTER (WHERE outcome = ?) FROM attempts WHERE at >= ? AND at < ?");

QVariantList agencyCountValues(QDate first, QDate last, const QString &profile = {})
{
    return QVariantList{Outcome::sent} + notSentOutcomes()
           + QVariantList{Outcome::failed, HistoryStore::dayText(first), HistoryStore::dayText(last.addDays(1))}
           + HistoryStore::profileValue(profile);
}

DayTotals totalsAt(const QSqlQuery &q, int column, QDate day)
{
    return DayTotals{day, q.value(column).toInt(), q.value(column + 1).toInt(), q.value(column + 2).toInt(),
                     q.value(column + 3).toInt()};
}

const QString attemptColumns = QStringLiteral(
    "(uid, machine, host, local_id, at, at_utc, run, profile, man, template, category, outcome, detail)");
const QString attemptPlaceholders = QStringLiteral("(?, ?, ?, ?, ?, CAST(? AS timestamptz), ?, ?, ?, ?, ?, ?, ?)");

// A text column cannot hold a NUL: the row would be refused, and with it its whole batch.
QVariant textValue(QString text)
{
    return text.remove(QChar(0));
}

// "?, ?, ..." for n values.
QString placeholders(qsizetype n)
{
    QStringList marks(n, QStringLiteral("?"));
    return marks.join(QStringLiteral(", "));
}

// The uids of rows, as bound values.
template<typename Row>
QVariantList uidsOf(const QList<Row> &rows)
{
    QVariantList uids;
    for (const Row &r : rows)
        uids.append(r.uid);
    return uids;
}

// Every statement is bounded: a server that holds a lock or stalls answers with an error in time.
constexpr int statementTimeoutMs = 10000;

const QString cannotConnect = QStringLiteral("cannot connect");
const QString statementFailed = QStringLiteral("a statement failed");

} // namespace

ServerHistoryStore::ServerHistoryStore(HistoryServerAddress address) : address_(std::move(address))
{
    static std::atomic<int> counter = 0;
    connectionName = QStringLiteral("history-server-%1").arg(++counter);
}

ServerHistoryStore::~ServerHistoryStore()
{
    disconnect();
}

void ServerHistoryStore::fail(const QString &what, QString reason)
{
    disconnect();
    // libpq does not repeat the password, but an error text is no place to trust with it.
    if (!address_.password.isEmpty())
        reason.replace(address_.password, QStringLiteral("***"));
    throw VelarionError(QStringLiteral("the history server %1: %2: %3").arg(address_.displayText(), what, reason.trimmed()),
                        Failure::connectionLost);
}

QString serverReasonOf(const QString &message)
{
    for (const QString &what : {cannotConnect, statementFailed}) {
        const QString marker = QStringLiteral(": ") + what + QStringLiteral(": ");
        if (const qsizetype at = message.indexOf(marker); at >= 0)
            return message.mid(at + marker.size());
    }
    return message;
}

void ServerHistoryStore::disconnect()
{
    if (!QSqlDatabase::contains(connectionName))
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(connectionName, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(connectionName);
    connected = false;
}

void ServerHistoryStore::connect()
{
    if (connected)
        return;
    open();
    run(QStringLiteral("SET client_min_messages = warning"));  // no notice for each table already there
    createTables();
    nameMachine();
}

QString ServerHistoryStore::serverVersion()
{
    if (!connected)
        open();
    QSqlQuery q = run(QStringLiteral("SHOW server_version"));
    return q.next() ? q.value(0).toString() : QString();
}

QString ServerHistoryStore::connectOptions() const
{
    // The statement time-out bounds a server that is up but held (a lock); the TCP bounds a
    // server or network that went silent mid-statement, which no server setting can end.
    const QString bounds = QStringLiteral("connect_timeout=5;options='-c statement_timeout=%1';tcp_user_timeout=%2;"
                                          "keepalives=1;keepalives_idle=5;keepalives_interval=2;keepalives_count=3")
                               .arg(statementTimeoutMs)
                               .arg(statementTimeoutMs + 5000);
    const QString tls = address_.tlsOptions();
    return tls.isEmpty() ? bounds : bounds + u';' + tls;
}

void ServerHistoryStore::open()
{
    if (!QSqlDatabase::isDriverAvailable(driverName))
        fail(cannotConnect, QStringLiteral("Qt's PostgreSQL driver (libqt6sql6-psql) is not installed"));
    QString failure;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(driverName, connectionName);
        db.setHostName(address_.host);
        db.setPort(address_.port);
        db.setDatabaseName(address_.database);
        db.setUserName(address_.user);
        // One still on its way from the keyring is taken once it came, so that it is masked in
        // errors too. No password given: libpq looks in PGPASSWORD and the password file itself.
        if (address_.passwordToCome) {
            address_.password = address_.connectionPassword();
            if (address_.passwordToCome->now())
                address_.passwordToCome.reset();
        }
        db.setPassword(address_.password);
        db.setConnectOptions(connectOptions());
        if (!db.open())
            failure = db.lastError().text();
    }
    if (!failure.isEmpty())
        fail(cannotConnect, failure);  // db gone first: it removes the connection
    connected = true;
}

void ServerHistoryStore::nameMachine()
{
    if (machine_.machine.isEmpty() || machine_.name.isEmpty())
        return;
    run(QStringLiteral("INSERT INTO machines (machine, name, seen) VALUES (?, ?, now()) "
                       "ON CONFLICT (machine) DO UPDATE SET name = EXCLUDED.name, seen = EXCLUDED.seen"),
        {textValue(machine_.machine), textValue(machine_.name)});
}

QSqlQuery ServerHistoryStore::run(const QString &statement, const QVariantList &values)
{
    if (!connected)
        connect();
    QString failure;
    {
        QSqlQuery query(QSqlDatabase::database(connectionName, false));
        query.setForwardOnly(true);
        if (execute(query, statement, values))
            return query;
        failure = query.lastError().text();
    }
    fail(statementFailed, failure);  // the query gone first: it closes the connection
}

bool ServerHistoryStore::execute(QSqlQuery &query, const QString &statement, const QVariantList &values)
{
    // The driver prepares a statement as a server-side PREPARE, which takes no BEGIN or CREATE.
    if (values.isEmpty())
        return query.exec(statement);
    if (!query.prepare(statement))
        return false;
    for (qsizetype i = 0; i < values.size(); ++i)
        query.bindValue(int(i), values[i]);
    return query.exec();
}

void ServerHistoryStore::createTables()
{
    // The tables as they are now are found without taking a lock on them: copies connecting while
    // another holds a table go on.
    QSqlQuery done = run(QStringLiteral("SELECT COUNT(*) FROM pg_indexes WHERE schemaname = current_schema() "
                                        "AND indexname IN ('attempts_uid', 'runs_uid', 'machines_pkey', 'leases_pkey', 'agency_blocks_pkey')"));
    if (done.next() && done.value(0).toInt() == 5)
        return;
    // Copies starting together must not both create a table: one lock for the agency's schema.
    run(QStringLiteral("BEGIN"));
    run(QStringLiteral("SELECT pg_advisory_xact_lock(826452170)"));
    run(QStringLiteral("CREATE TABLE IF NOT EXISTS attempts (id BIGSERIAL PRIMARY KEY, uid TEXT, machine TEXT NOT NULL, "
                       "host TEXT NOT NULL, local_id BIGINT NOT NULL, at TEXT NOT NULL, at_utc TIMESTAMPTZ, run BIGINT, "
                       "profile TEXT, man TEXT, template TEXT, category TEXT, outcome TEXT, detail TEXT)"));
    run(QStringLiteral("CREATE INDEX IF NOT EXISTS attempts_at ON attempts (at)"));
    run(QStringLiteral("CREATE TABLE IF NOT EXISTS runs (id BIGSERIAL PRIMARY KEY, uid TEXT, machine TEXT NOT NULL, "
                       "host TEXT NOT NULL, local_id BIGINT NOT NULL, profile TEXT, started TEXT, ended TEXT, "
                       "started_utc TIMESTAMPTZ, ended_utc TIMESTAMPTZ, sent INTEGER, not_sent INTEGER, failed INTEGER, "
                       "end_reason TEXT, paused_seconds INTEGER)"));
    // What each machine is called, apart from its rows: a machine renamed is renamed on every row.
    run(QStringLiteral("CREATE TABLE IF NOT EXISTS machines (machine TEXT PRIMARY KEY, name TEXT NOT NULL, "
                       "seen TIMESTAMPTZ)"));
    // Tables of before uids: a row is named by its uid, its old rows by machine/local id (as the
    // files name the rows they had sent), and local ids may repeat.
    for (const QString &table : {QStringLiteral("attempts"), QStringLiteral("runs")}) {
        run(QStringLiteral("ALTER TABLE ") + table + QStringLiteral(" ADD COLUMN IF NOT EXISTS uid TEXT"));
        run(QStringLiteral("UPDATE ") + table + QStringLiteral(" SET uid = machine || '/' || local_id WHERE uid IS NULL"));
        run(QStringLiteral("ALTER TABLE ") + table + QStringLiteral(" DROP CONSTRAINT IF EXISTS ") + table
            + QStringLiteral("_machine_local_id_key"));
        run(QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS ") + table + QStringLiteral("_uid ON ") + table
            + QStringLiteral(" (uid)"));
    }
    // Which machine works which profile now: one row per profile, its holder's heartbeat in the
    // server's own time, so that the machines' clocks never matter.
    run(QStringLiteral("CREATE TABLE IF NOT EXISTS leases (profile TEXT PRIMARY KEY, machine TEXT NOT NULL, "
                       "machine_name TEXT NOT NULL, taken_at TIMESTAMPTZ NOT NULL, heartbeat_at TIMESTAMPTZ NOT NULL)"));
    createListTables();
    run(QStringLiteral("COMMIT"));
}

QSet<QString> ServerHistoryStore::storedUids(const QString &table, const QVariantList &uids)
{
    QSet<QString> stored;
    if (uids.isEmpty())
        return stored;
    QSqlQuery q = run(QStringLiteral("SELECT uid FROM ") + table + QStringLiteral(" WHERE uid IN (")
                          + placeholders(uids.size()) + u')',
                      uids);
    while (q.next())
        stored.insert(q.value(0).toString());
    return stored;
}

QSet<QString> ServerHistoryStore::sendAttempts(const QList<OriginatedAttempt> &attempts)
{
    QSet<QString> stored;
    for (qsizetype from = 0; from < attempts.size(); from += attemptBatchRows) {
        const QList<OriginatedAttempt> batch = attempts.mid(from, attemptBatchRows);
        insertAttemptBatch(batch);
        stored += storedUids(QStringLiteral("attempts"), uidsOf(batch));
    }
    return stored;
}

// A repeat of a row is the same row: ignored, except that an attempt the server has as pending
// (sent before its answer came) takes the answer.
void ServerHistoryStore::insertAttemptBatch(const QList<OriginatedAttempt> &batch)
{
    if (batch.isEmpty())
        return;
    QStringList rows;
    QVariantList values;
    for (const OriginatedAttempt &a : batch) {
        rows.append(attemptPlaceholders);
        const AttemptRecord &r = a.record;
        values << a.uid << textValue(a.origin.machine) << textValue(a.origin.host) << a.localId
               << HistoryStore::timeText(r.at) << utcValue(a.atUtc) << r.run << textValue(r.profile) << textValue(r.man)
               << textValue(r.tplName) << textValue(r.category) << textValue(r.outcome) << textValue(r.detail);
    }
    run(QStringLiteral("INSERT INTO attempts ") + attemptColumns + QStringLiteral(" VALUES ") + rows.join(u", ")
            + QStringLiteral(" ON CONFLICT (uid) DO UPDATE SET outcome = EXCLUDED.outcome, detail = EXCLUDED.detail "
                             "WHERE attempts.outcome = 'pending'"),
        values);
}

QSet<QString> ServerHistoryStore::sendRuns(const QList<OriginatedRun> &runs)
{
    for (const OriginatedRun &run_ : runs) {
        const RunRecord &r = run_.record;
        // A run's end replaces what the server had of it while it went on; a finished run stays.
        run(QStringLiteral("INSERT INTO runs (uid, machine, host, local_id, profile, started, ended, started_utc, "
                           "ended_utc, sent, not_sent, failed, end_reason, paused_seconds) VALUES (?, ?, ?, ?, ?, ?, ?, "
                           "CAST(? AS timestamptz), CAST(? AS timestamptz), ?, ?, ?, ?, ?) "
                           "ON CONFLICT (uid) DO UPDATE SET ended = EXCLUDED.ended, "
                           "ended_utc = EXCLUDED.ended_utc, sent = EXCLUDED.sent, not_sent = EXCLUDED.not_sent, "
                           "failed = EXCLUDED.failed, end_reason = EXCLUDED.end_reason, "
                           "paused_seconds = EXCLUDED.paused_seconds WHERE runs.ended IS NULL"),
            {run_.uid, textValue(run_.origin.machine), textValue(run_.origin.host), r.id, textValue(r.profile),
             timeValue(r.started), timeValue(r.ended), utcValue(run_.startedUtc), utcValue(run_.endedUtc), r.sent,
             r.notSent, r.failed, r.endReason.isNull() ? QVariant() : textValue(r.endReason), r.pausedSeconds});
    }
    return storedUids(QStringLiteral("runs"), uidsOf(runs));
}

DayTotals ServerHistoryStore::dayTotals(QDate day, const QString &profile)
{
    return dailyTotals(day, day, profile).value(0, DayTotals{day});
}

QList<DayTotals> ServerHistoryStore::dailyTotals(QDate first, QDate last, const QString &profile)
{
    QList<DayTotals> days;
    for (QDate d = first; d <= last; d = d.addDays(1))
        days.append(DayTotals{d});
    QSqlQuery q = run(QStringLiteral("SELECT substr(at, 1, 10) AS day, ") + agencyCountColumns + HistoryStore::profileCondition(profile)
                          + QStringLiteral(" GROUP BY day"),
                      agencyCountValues(first, last, profile));
    while (q.next()) {
        const qint64 i = first.daysTo(HistoryStore::fromDayText(q.value(0).toString()));
        if (i >= 0 && i < days.size())
            days[i] = totalsAt(q, 1, days[i].day);
    }
    return days;
}

QList<ProfileTotals> ServerHistoryStore::profileTotals(QDate day)
{
    QList<ProfileTotals> totals;
    QSqlQuery q = run(QStringLiteral("SELECT profile, ") + agencyCountColumns + QStringLiteral(" GROUP BY profile ORDER BY profile"),
                      agencyCountValues(day, day));
    while (q.next())
        totals.append(ProfileTotals{q.value(0).toString(), totalsAt(q, 1, day)});
    return totals;
}

QList<OriginTotals> ServerHistoryStore::originTotals(QDate day)
{
    return originDailyTotals(day, day);
}

QList<OriginTotals> ServerHistoryStore::originDailyTotals(QDate first, QDate last, const QString &profile)
{
    QList<OriginTotals> totals;
    QSqlQuery q = run(QStringLiteral("SELECT substr(at, 1, 10) AS day, machine, MAX(host), "
                                     "(SELECT name FROM machines WHERE machines.machine = attempts.machine), profile, ")
                          + agencyCountColumns + HistoryStore::profileCondition(profile)
                          + QStringLiteral(" GROUP BY day, machine, profile ORDER BY day, machine, profile"),
                      agencyCountValues(first, last, profile));
    while (q.next()) {
        const QDate day = HistoryStore::fromDayText(q.value(0).toString());
        totals.append(OriginTotals{RowOrigin{q.value(1).toString(), q.value(2).toString(), q.value(3).toString()},
                                   q.value(4).toString(), totalsAt(q, 5, day)});
    }
    return totals;
}

QList<TemplateTotals> ServerHistoryStore::templateTotals(QDate day, const QString &profile)
{
    QList<TemplateTotals> totals;
    QSqlQuery q = run(QStringLiteral("SELECT template, COUNT(*) FILTER (WHERE outcome = ?), "
                                     "COUNT(*) FILTER (WHERE outcome IN (?, ?, ?)) FROM attempts "
                                     "WHERE at >= ? AND at < ? AND template <> ''")
                          + HistoryStore::profileCondition(profile) + QStringLiteral(" GROUP BY template ORDER BY template"),
                      QVariantList{Outcome::sent} + notSentOutcomes() + QVariantList{HistoryStore::dayText(day), HistoryStore::dayText(day.addDays(1))}
                          + HistoryStore::profileValue(profile));
    while (q.next())
        totals.append(TemplateTotals{q.value(0).toString(), q.value(1).toInt(), q.value(2).toInt()});
    return totals;
}

QList<OriginatedAttempt> ServerHistoryStore::attempts(QDate first, QDate last, const QString &profile)
{
    QList<OriginatedAttempt> rows;
    QSqlQuery q = run(QStringLiteral("SELECT local_id, machine, host, to_char(at_utc AT TIME ZONE 'UTC', "
                                     "'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"'), at, run, profile, man, template, category, "
                                     "outcome, detail, uid, (SELECT name FROM machines WHERE machines.machine = "
                                     "attempts.machine) FROM attempts WHERE at >= ? AND at < ?")
                          + HistoryStore::profileCondition(profile) + QStringLiteral(" ORDER BY at, machine, local_id"),
                      QVariantList{HistoryStore::dayText(first), HistoryStore::dayText(last.addDays(1))} + HistoryStore::profileValue(profile));
    while (q.next()) {
        rows.append(OriginatedAttempt{
            q.value(0).toLongLong(), RowOrigin{q.value(1).toString(), q.value(2).toString(), q.value(13).toString()},
            fromUtcText(q.value(3).toString()),
            AttemptRecord{HistoryStore::fromTimeText(q.value(4).toString()), q.value(5).toLongLong(), q.value(6).toString(),
                          q.value(7).toString(), q.value(8).toString(), q.value(9).toString(), q.value(10).toString(),
                          q.value(11).toString()},
            q.value(12).toString()});
    }
    return rows;
}

ProfileLease ServerHistoryStore::takeLease(const QString &profile, const QString &machine, const QString &machineName,
                                           int leaseSeconds)
{
    // One statement: of machines racing for a free or expired lease exactly one gets the row.
    // The holder keeps its first taking time; anyone else takes it anew.
    const QVariantList values{textValue(profile), textValue(machine), textValue(machineName), leaseSeconds};
    for (int tries = 0; tries < 3; ++tries) {
        QSqlQuery taken = run(QStringLiteral(
            "INSERT INTO leases (profile, machine, machine_name, taken_at, heartbeat_at) VALUES (?, ?, ?, now(), now()) "
            "ON CONFLICT (profile) DO UPDATE SET machine = EXCLUDED.machine, machine_name = EXCLUDED.machine_name, "
            "taken_at = CASE WHEN leases.machine = EXCLUDED.machine THEN leases.taken_at ELSE now() END, "
            "heartbeat_at = now() "
            "WHERE leases.machine = EXCLUDED.machine OR leases.heartbeat_at < now() - make_interval(secs => ?) "
            "RETURNING machine"),
            values);
        if (taken.next())
            return ProfileLease{true, {}, {}};
        // Held by another: who, and since when in the server's own time of day (with the date
        // when it is not today). Freed meanwhile: try again.
        QSqlQuery holder = run(QStringLiteral(
            "SELECT machine_name, CASE WHEN taken_at::date = current_date THEN to_char(taken_at, 'HH24:MI') "
            "ELSE to_char(taken_at, 'DD.MM.YYYY HH24:MI') END FROM leases WHERE profile = ?"),
            {textValue(profile)});
        if (holder.next())
            return ProfileLease{false, holder.value(0).toString(), holder.value(1).toString()};
    }
    fail(QStringLiteral("a lease"), QStringLiteral("the lease changed hands on every try"));
}

void ServerHistoryStore::releaseLeases(const QString &machine, const QStringList &profiles)
{
    if (profiles.isEmpty())
        return;
    QVariantList values{textValue(machine)};
    for (const QString &p : profiles)
        values.append(textValue(p));
    run(QStringLiteral("DELETE FROM leases WHERE machine = ? AND profile IN (") + placeholders(profiles.size()) + u')',
        values);
}

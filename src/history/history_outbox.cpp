/*
 * Reads the history rows that are not yet uploaded from the history file, over a SQLite connection
 * of its own that opens on first use, and marks them uploaded once the server has taken them. Both
 * unsent readers page by local id (above after, ordered by id, at most limit). They fill a missing
 * machine and host from origin and fall back to the local time when no UTC text is stored. The
 * mark methods match on the value read (the outcome, or the run's end), so a row that changed in
 * between stays unsent. SQL errors are swallowed: readers return an empty list and rows that were
 * not marked are sent again later.
 */
#include "history/history_outbox.h"

#include "core/errors.h"
#include "core/sql_connection.h"
#include "history/history_store.h"

#include <QVariant>

namespace {

// Example: an empty UTC text with a local time of 14:00 in UTC+3 gives 11:00 UTC.
QDateTime utcOr(const QString &utc, const QDateTime &local)
{
    return utc.isEmpty() ? local.toUTC() : fromUtcText(utc);
}

// Rows of files from before uids were written go by the name the server gave them then.
const QString uidColumn = QStringLiteral("COALESCE(uid, COALESCE(machine, ?) || '/' || id)");

} // namespace

HistoryOutbox::HistoryOutbox(const QString &historyFile, RowOrigin rowOrigin)
    : file(historyFile), origin(std::move(rowOrigin))
{
}

HistoryOutbox::~HistoryOutbox() = default;

SqlConnection &HistoryOutbox::db()
{
    // Opened lazily, so the connection belongs to whichever thread first reads or marks rows.
    if (!connection) {
        connection = std::make_unique<SqlConnection>(file);
        // Noting rows sent may wait for the history's own writes; these never wait for it long.
        connection->run(QStringLiteral("PRAGMA busy_timeout = 5000"));
    }
    return *connection;
}

QList<OriginatedAttempt> HistoryOutbox::unsentAttempts(int limit, qint64 after)
{
    QList<OriginatedAttempt> rows;
    try {
        // Placeholders bind in order: machine and host for the two COALESCEs, machine again inside
        // uidColumn, then after and limit. Pending attempts are left out until they are completed.
        QSqlQuery q = db().run(QStringLiteral("SELECT id, COALESCE(machine, ?), COALESCE(host, ?), atUtc, at, run, profile, "
                                              "man, template, category, outcome, detail, ")
                                   + uidColumn
                                   + QStringLiteral(" FROM attempts WHERE uploaded = 0 AND outcome <> 'pending' AND id > ? ORDER BY id LIMIT ?"),
                               {origin.machine, origin.host, origin.machine, after, limit});
        while (q.next()) {
            // Column 4 is the local time text; it is parsed once and used both in the record and
            // as the UTC fallback.
            const QDateTime at = HistoryStore::fromTimeText(q.value(4).toString());
            rows.append(OriginatedAttempt{
                q.value(0).toLongLong(), RowOrigin{q.value(1).toString(), q.value(2).toString()},
                utcOr(q.value(3).toString(), at),
                AttemptRecord{at, q.value(5).toLongLong(), q.value(6).toString(), q.value(7).toString(),
                              q.value(8).toString(), q.value(9).toString(), q.value(10).toString(),
                              q.value(11).toString()},
                q.value(12).toString()});
        }
    } catch (const VelarionError &) {
        rows.clear();  // the history's own thread tells of a file that cannot be read
    }
    return rows;
}

void HistoryOutbox::markAttemptsSent(const QList<OriginatedAttempt> &attempts)
{
    // An empty list returns before BEGIN, so no transaction is opened for nothing.
    if (attempts.isEmpty())
        return;
    try {
        // All updates share one transaction: a failure part way rolls back, so none is marked and
        // the whole batch is sent again.
        db().run(QStringLiteral("BEGIN"));
        for (const OriginatedAttempt &a : attempts)
            db().runKept(QStringLiteral("UPDATE attempts SET uploaded = 1 WHERE id = ? AND outcome IS ?"),
                         {a.localId, a.record.outcome});
        db().run(QStringLiteral("COMMIT"));
    } catch (const VelarionError &) {
        // They stay unsent and go again: the server stores a row sent twice once.
        try {
            db().run(QStringLiteral("ROLLBACK"));
        } catch (const VelarionError &) {
            // Nothing was begun.
        }
    }
}

QList<OriginatedRun> HistoryOutbox::unsentRuns(int limit, qint64 after)
{
    QList<OriginatedRun> rows;
    try {
        QSqlQuery q = db().run(QStringLiteral("SELECT id, profile, started, ended, sent, notSent, failed, endReason, "
                                              "pausedSeconds, COALESCE(machine, ?), COALESCE(host, ?), startedUtc, "
                                              "endedUtc, ")
                                   + uidColumn + QStringLiteral(" FROM runs WHERE uploaded = 0 AND id > ? ORDER BY id LIMIT ?"),
                               {origin.machine, origin.host, origin.machine, after, limit});
        while (q.next()) {
            const RunRecord r{q.value(0).toLongLong(), q.value(1).toString(),
                              HistoryStore::fromTimeText(q.value(2).toString()),
                              HistoryStore::fromTimeText(q.value(3).toString()), q.value(4).toInt(), q.value(5).toInt(),
                              q.value(6).toInt(), q.value(7).toString(), q.value(8).toInt()};
            rows.append(OriginatedRun{RowOrigin{q.value(9).toString(), q.value(10).toString()},
                                      utcOr(q.value(11).toString(), r.started), utcOr(q.value(12).toString(), r.ended),
                                      r, q.value(13).toString()});
        }
    } catch (const VelarionError &) {
        rows.clear();
    }
    return rows;
}

void HistoryOutbox::markRunsSent(const QList<OriginatedRun> &runs)
{
    try {
        // Without a transaction, each run is marked on its own: a failure keeps those already
        // marked. The invalid end of an ongoing run binds as NULL, which IS matches only while
        // ended is still NULL.
        for (const OriginatedRun &r : runs) {
            // A run that ended after it was read stays unsent: its end is still to go.
            db().runKept(QStringLiteral("UPDATE runs SET uploaded = 1 WHERE id = ? AND ended IS ?"),
                         {r.record.id, r.record.ended.isValid() ? QVariant(HistoryStore::timeText(r.record.ended)) : QVariant()});
        }
    } catch (const VelarionError &) {
        // The rest go again.
    }
}

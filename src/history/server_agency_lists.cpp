// The agency's lists on its server: the block list every machine honours, and the men the agency
// wrote today, read from every machine's attempts in one statement.

#include "history/server_history_store.h"

#include "history/attempt_outcome.h"

#include <QVariant>

namespace {

// A text column cannot hold a NUL.
QString withoutNul(QString text)
{
    // The parameter is a copy, so removing the NULs leaves the caller's text untouched.
    return text.remove(QChar(0));
}

} // namespace

void ServerHistoryStore::createListTables()
{
    // man is the primary key, which allows one block per man across the agency; at is filled by
    // the database's now().
    run(QStringLiteral("CREATE TABLE IF NOT EXISTS agency_blocks (man TEXT PRIMARY KEY, blocked_by TEXT NOT NULL, "
                       "profile TEXT NOT NULL, at TIMESTAMPTZ NOT NULL DEFAULT now())"));
}

QList<AgencyBlock> ServerHistoryStore::agencyBlocks()
{
    QList<AgencyBlock> blocks;
    // Times are rendered in UTC with a trailing Z, so Qt's ISO parsing yields a UTC time.
    QSqlQuery q = run(QStringLiteral("SELECT man, blocked_by, profile, to_char(at AT TIME ZONE 'UTC', "
                                     "'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"') FROM agency_blocks ORDER BY man"));
    while (q.next()) {
        blocks.append(AgencyBlock{q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                                  QDateTime::fromString(q.value(3).toString(), Qt::ISODate)});
    }
    return blocks;
}

bool ServerHistoryStore::blockForAgency(const AgencyBlock &block)
{
    // A man already blocked keeps his first row and the call answers false; it answers true only
    // when a new row went in.
    return run(QStringLiteral("INSERT INTO agency_blocks (man, blocked_by, profile) VALUES (?, ?, ?) ON CONFLICT (man) DO NOTHING"),
        {withoutNul(block.man), withoutNul(block.blockedBy), withoutNul(block.profile)})
               .numRowsAffected() > 0;
}

bool ServerHistoryStore::unblockForAgency(const QString &man)
{
    return run(QStringLiteral("DELETE FROM agency_blocks WHERE man = ?"), {withoutNul(man)}).numRowsAffected() > 0;
}

QList<AgencyWritten> ServerHistoryStore::menWrittenOn(QDate day)
{
    const QString format = QStringLiteral("yyyy-MM-dd");
    QList<AgencyWritten> men;
    // DISTINCT ON combined with ORDER BY man, at keeps each man's earliest counted attempt of the
    // day, from any machine. A man sent at 10:00 and stopped by his daily limit at 12:00 comes
    // back with the flag false. The day runs from its own date up to, but not including, the next.
    QSqlQuery q = run(QStringLiteral("SELECT DISTINCT ON (man) man, profile, outcome FROM attempts "
                                     "WHERE at >= ? AND at < ? AND outcome IN (?, ?, ?) AND man <> '' ORDER BY man, at"),
                      {day.toString(format), day.addDays(1).toString(format), Outcome::sent, Outcome::interrupted,
                       Outcome::manDailyLimit});
    while (q.next())
        men.append(AgencyWritten{q.value(0).toString(), q.value(1).toString(), q.value(2).toString() == Outcome::manDailyLimit});
    return men;
}

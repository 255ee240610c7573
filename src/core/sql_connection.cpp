/*
 * Wraps one SQLite connection under a process-unique name and turns its failures into
 * VelarionError with a Failure kind. The constructor only records an open failure; run and runKept
 * call checkOpen first, then prepare and bind values by position. runKept keeps each prepared
 * query by its statement text and finishes it after reading its results.
 */
#include "core/sql_connection.h"

#include "core/errors.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QVariant>
#include <atomic>

namespace {

// The kind of a failed statement, from SQLite's primary result code.
Failure failureOf(const QSqlError &error)
{
    // Extended codes keep the primary code in the low byte, so the mask brings them to these
    // cases; a non-numeric code reads as 0 and gives other.
    switch (error.nativeErrorCode().toInt() & 0xff) {
    case 11:  // SQLITE_CORRUPT
    case 26:  // SQLITE_NOTADB
        return Failure::damagedFile;
    case 13:  // SQLITE_FULL
        return Failure::diskFull;
    case 8:   // SQLITE_READONLY
    case 14:  // SQLITE_CANTOPEN
        return Failure::notWritable;
    default:
        return Failure::other;
    }
}

void prepare(QSqlQuery &query, const QString &statement)
{
    if (!query.prepare(statement))
        throw VelarionError(query.lastError().text(), failureOf(query.lastError()));
}

void bindAndExec(QSqlQuery &query, const QVariantList &values)
{
    for (qsizetype i = 0; i < values.size(); ++i)
        query.bindValue(int(i), values[i]);
    if (!query.exec())
        throw VelarionError(query.lastError().text(), failureOf(query.lastError()));
}

} // namespace

SqlConnection::SqlConnection(const QString &file)
{
    // Each connection, on whichever thread, gets its own name, since Qt keys connections by name.
    static std::atomic<int> counter = 0;  // the history's thread and the server's make connections
    name = QStringLiteral("sqlite-%1").arg(++counter);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(file);
    if (!db.open()) {
        error = db.lastError().text();
        openFailure = failureOf(db.lastError());
    }
}

SqlConnection::~SqlConnection()
{
    // Queries still holding the connection when removeDatabase runs would leave it in use, so they
    // are destroyed first.
    kept.clear();  // the queries go before their connection
    QSqlDatabase::removeDatabase(name);
}

void SqlConnection::checkOpen() const
{
    if (!ok())
        throw VelarionError(error, openFailure);
}

QSqlQuery SqlConnection::run(const QString &statement, const QVariantList &values)
{
    checkOpen();
    QSqlQuery query(QSqlDatabase::database(name, false));
    prepare(query, statement);
    bindAndExec(query, values);
    return query;
}

SqlConnection::Written SqlConnection::runKept(const QString &statement, const QVariantList &values)
{
    checkOpen();
    auto it = kept.find(statement);
    if (it == kept.end()) {
        QSqlQuery query(QSqlDatabase::database(name, false));
        prepare(query, statement);
        it = kept.insert(statement, query);
    }
    bindAndExec(*it, values);
    // Results are read before finish(), which drops the result but keeps the statement prepared
    // for the next call.
    const Written written{it->lastInsertId().toLongLong(), it->numRowsAffected()};
    it->finish();
    return written;
}

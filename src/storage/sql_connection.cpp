/*
 * Wraps one named Qt SQLite connection. The constructor registers and opens it, keeping any open
 * error and its kind instead of throwing. run prepares a statement, binds the values by position,
 * executes it, and throws VelarionError at any failure, the open failure included, with a kind
 * taken from SQLite's code. The destructor unregisters the name.
 */
#include "storage/sql_connection.h"

#include "core/errors.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QVariant>

namespace {

// The kind of a failed statement, from SQLite's primary result code.
Failure failureOf(const QSqlError &error)
{
    // The mask keeps the low byte, so an extended code such as 0x10B is treated as 11.
    switch (error.nativeErrorCode().toInt() & 0xff) {
    case 11:  // SQLITE_CORRUPT
    case 26:  // SQLITE_NOTADB
        return Failure::damagedFile;
    case 8:   // SQLITE_READONLY
    case 13:  // SQLITE_FULL
    case 14:  // SQLITE_CANTOPEN
        return Failure::notWritable;
    default:
        return Failure::other;
    }
}

} // namespace

SqlConnection::SqlConnection(const QString &file)
{
    static int counter = 0;
    // Each instance gets its own name, sqlite-1, sqlite-2 and so on, so the destructor removes
    // only its own connection.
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
    QSqlDatabase::removeDatabase(name);
}

QSqlQuery SqlConnection::run(const QString &statement, const QVariantList &values)
{
    QSqlQuery query(QSqlDatabase::database(name, false));
    if (!ok())
        throw VelarionError(error, openFailure);
    if (!query.prepare(statement))
        throw VelarionError(query.lastError().text(), failureOf(query.lastError()));
    for (const QVariant &v : values)
        query.addBindValue(v);
    if (!query.exec())
        throw VelarionError(query.lastError().text(), failureOf(query.lastError()));
    return query;
}

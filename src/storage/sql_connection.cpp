#include "storage/sql_connection.h"

#include "core/errors.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QVariant>

SqlConnection::SqlConnection(const QString &file)
{
    static int counter = 0;
    name = QStringLiteral("sqlite-%1").arg(++counter);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(file);
    if (!db.open())
        error = db.lastError().text();
}

SqlConnection::~SqlConnection()
{
    QSqlDatabase::removeDatabase(name);
}

QSqlQuery SqlConnection::run(const QString &statement, const QVariantList &values)
{
    QSqlQuery query(QSqlDatabase::database(name, false));
    if (!ok())
        throw VelarionError(error);
    if (!query.prepare(statement))
        throw VelarionError(query.lastError().text());
    for (const QVariant &v : values)
        query.addBindValue(v);
    if (!query.exec())
        throw VelarionError(query.lastError().text());
    return query;
}

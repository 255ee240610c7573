#pragma once
// One named Qt Sql connection to an SQLite file, removed with the object. Statements run with
// every value bound as a parameter.

#include "core/errors.h"

#include <QHash>
#include <QSqlQuery>
#include <QString>
#include <QVariantList>

class SqlConnection {
public:
    // Opens file; a failure is kept and thrown by the first run().
    explicit SqlConnection(const QString &file);
    ~SqlConnection();
    SqlConnection(const SqlConnection &) = delete;
    SqlConnection &operator=(const SqlConnection &) = delete;

    bool ok() const { return error.isEmpty(); }
    QString lastError() const { return error; }

    // Runs statement with its values bound in order; throws VelarionError on failure.
    QSqlQuery run(const QString &statement, const QVariantList &values = {});
    struct Written {
        qint64 lastInsertId = 0;
        int rowsAffected = 0;
    };
    // The same for a statement that returns no rows and runs often (an insert, an update): it is
    // prepared once and kept with the connection.
    Written runKept(const QString &statement, const QVariantList &values);
    // Throws the failure to open the file, if there was one.
    void checkOpen() const;

private:
    QString name;
    QString error;
    Failure openFailure = Failure::other;
    QHash<QString, QSqlQuery> kept;
};

#pragma once
// history.db as the outbox of the agency's server, read and noted through a connection of its own
// (WAL lets it read while the history's thread writes): the rows the server does not have yet.
// Used on the server's thread only; the file is made and migrated by the HistoryStore.

#include "history/row_origin.h"

#include <QList>
#include <QString>
#include <memory>

class SqlConnection;

class HistoryOutbox {
public:
    // Rows of older files that name no machine are sent as origin's.
    HistoryOutbox(const QString &file, RowOrigin origin);
    ~HistoryOutbox();

    // Rows not yet noted as sent with a local id above after, oldest first, at most limit.
    QList<OriginatedAttempt> unsentAttempts(int limit, qint64 after = 0);
    // Notes attempts sent; one that changed since it was read (its outcome completed) stays unsent.
    void markAttemptsSent(const QList<OriginatedAttempt> &attempts);
    // A run is unsent again when it ends; noting it sent holds only while it has not changed since.
    QList<OriginatedRun> unsentRuns(int limit, qint64 after = 0);
    void markRunsSent(const QList<OriginatedRun> &runs);

private:
    SqlConnection &db();

    QString file;
    RowOrigin origin;
    std::unique_ptr<SqlConnection> connection;
};

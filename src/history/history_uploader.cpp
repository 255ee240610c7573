/*
 * Drains the outbox to the server in two passes, attempts first and then runs. Each pass pages
 * through the outbox by a cursor set to the last row's id, so a row is offered at most once per
 * round. The server answers with the uids it stored. Only those rows are marked sent, and every
 * other offered row is counted as refused.
 */
#include "history/history_uploader.h"

#include "history/history_outbox.h"
#include "history/row_origin.h"
#include "history/server_history_store.h"

#include <algorithm>

namespace {

// The rows the server holds.
template<typename Row>
QList<Row> heldBy(const QList<Row> &rows, const QSet<QString> &stored)
{
    QList<Row> held;
    for (const Row &r : rows) {
        if (stored.contains(r.uid))
            held.append(r);
    }
    return held;
}

} // namespace

HistoryUploader::HistoryUploader(HistoryOutbox &localOutbox, ServerHistoryStore &serverStore)
    : outbox(localOutbox), server(serverStore)
{
}

int HistoryUploader::uploadPending(int batchRows)
{
    // Reset first, so refusedRows covers only this round.
    refused = 0;
    return uploadAttempts(batchRows) + uploadRuns(batchRows);
}

int HistoryUploader::uploadAttempts(int batchRows)
{
    int sent = 0;
    qint64 after = 0;
    for (;;) {
        const QList<OriginatedAttempt> attempts = outbox.unsentAttempts(batchRows, after);
        if (attempts.isEmpty())
            return sent;
        // The cursor moves past refused rows too, so they wait for the next round instead of being
        // offered again in this loop.
        after = attempts.last().localId;
        const QList<OriginatedAttempt> held = heldBy(attempts, server.sendAttempts(attempts));
        outbox.markAttemptsSent(held);
        sent += int(held.size());
        refused += int(attempts.size() - held.size());
    }
}

// A run that changes meanwhile (it ends) stays unsent for the next round.
int HistoryUploader::uploadRuns(int batchRows)
{
    int sent = 0;
    qint64 after = 0;
    for (;;) {
        const QList<OriginatedRun> runs = outbox.unsentRuns(batchRows, after);
        if (runs.isEmpty())
            return sent;
        after = runs.last().record.id;
        const QList<OriginatedRun> held = heldBy(runs, server.sendRuns(runs));
        outbox.markRunsSent(held);
        sent += int(held.size());
        refused += int(runs.size() - held.size());
    }
}

std::chrono::milliseconds HistoryUploader::retryDelay(int failures)
{
    using namespace std::chrono_literals;
    if (failures <= 0)
        return 0ms;
    // Capping the doublings keeps the shift small: 1 failure gives 1 s, 3 give 4 s, and 7 give 64
    // s, which is cut to the 60 s ceiling.
    const int doublings = std::min(failures - 1, 6);
    return std::min<std::chrono::milliseconds>(1000ms * (1 << doublings), 60s);
}

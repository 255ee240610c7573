/*
 * Moves unsent local rows to the server in two phases, attempts first and then runs, batch by
 * batch. Each batch is marked sent only after sendAttempts or sendRuns returns, so a throw leaves
 * it unsent for the next round. retryDelay gives the backoff between failed rounds.
 */
#include "storage/history_uploader.h"

#include "storage/history_store.h"
#include "storage/row_origin.h"
#include "storage/server_history_store.h"

#include <algorithm>

HistoryUploader::HistoryUploader(HistoryStore &localStore, ServerHistoryStore &serverStore)
    : local(localStore), server(serverStore)
{
}

int HistoryUploader::uploadPending(int batchRows)
{
    int sent = 0;
    qint64 lastSent = 0;
    for (;;) {
        const QList<OriginatedAttempt> attempts = local.unsentAttempts(batchRows);
        // The same rows again: the file could not note them sent (logged); the next round retries.
        if (attempts.isEmpty() || attempts.first().localId <= lastSent)
            break;
        lastSent = attempts.last().localId;
        server.sendAttempts(attempts);
        QList<qint64> ids;
        ids.reserve(attempts.size());
        for (const OriginatedAttempt &a : attempts)
            ids.append(a.localId);
        local.markAttemptsSent(ids);
        sent += int(attempts.size());
    }
    for (;;) {
        const QList<OriginatedRun> runs = local.unsentRuns(batchRows);
        if (runs.isEmpty())
            break;
        server.sendRuns(runs);
        local.markRunsSent(runs);
        sent += int(runs.size());
        // A short batch ends the loop, so runs that stay unsent cannot keep it going.
        if (runs.size() < batchRows)
            break;  // a run that changed meanwhile waits for the next round
    }
    return sent;
}

std::chrono::milliseconds HistoryUploader::retryDelay(int failures)
{
    using namespace std::chrono_literals;
    if (failures <= 0)
        return 0ms;
    // With one failure the delay is 1 s, with two 2 s, with three 4 s. With seven or more it would
    // be 64 s, which is cut to 60 s; limiting the doublings to 6 keeps the shift from overflowing.
    const int doublings = std::min(failures - 1, 6);
    return std::min<std::chrono::milliseconds>(1000ms * (1 << doublings), 60s);
}

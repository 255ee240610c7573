#pragma once
// Sends the local history's outbox to the agency's server: rows not yet noted as sent, oldest
// first, batch by batch; a row is noted sent only once the server is seen to hold it. A row the
// server has already (sent before the program was killed, before it could note it) is stored once
// all the same: the server keeps one row per uid. A row the server did not store stays in the
// outbox for the next round.

#include <chrono>

class HistoryOutbox;
class ServerHistoryStore;

class HistoryUploader {
public:
    HistoryUploader(HistoryOutbox &outbox, ServerHistoryStore &server);

    // Sends what is waiting, each row once in this round; returns the rows the server holds now.
    // Throws VelarionError when the server fails; what reached it before is noted.
    int uploadPending(int batchRows = 500);
    // The rows of the last round the server did not store.
    int refusedRows() const { return refused; }

    // How long to wait before the next try after failures tries in a row failed: one second,
    // doubling, at most a minute.
    static std::chrono::milliseconds retryDelay(int failures);

private:
    int uploadAttempts(int batchRows);
    int uploadRuns(int batchRows);

    HistoryOutbox &outbox;
    ServerHistoryStore &server;
    int refused = 0;
};

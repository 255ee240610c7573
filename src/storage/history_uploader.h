#pragma once
// Sends the local history's outbox to the agency's server: rows not yet noted as sent, oldest
// first, batch by batch; each batch is noted sent only once the server has it. A row the server
// has already (sent before the program was killed, before it could note it) is stored once all
// the same: the server keeps one row per machine and local id.

#include <chrono>

class HistoryStore;
class ServerHistoryStore;

class HistoryUploader {
public:
    HistoryUploader(HistoryStore &local, ServerHistoryStore &server);

    // Sends until nothing is waiting; returns the rows sent. Throws VelarionError when the
    // server fails; what reached it before is noted.
    int uploadPending(int batchRows = 500);

    // How long to wait before the next try after failures tries in a row failed: one second,
    // doubling, at most a minute.
    static std::chrono::milliseconds retryDelay(int failures);

private:
    HistoryStore &local;
    ServerHistoryStore &server;
};

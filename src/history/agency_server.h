#pragma once
// The agency's server work on a thread of its own: the uploader, which sends history.db's outbox
// (read and noted through a connection of its own) as soon as there is something, and again with
// a growing pause while the server is away, and the agency's readings. Neither the history's
// thread nor the window ever waits for the server: a stalled server holds up only this thread.

#include "core/errors.h"
#include "core/reporting.h"
#include "core/time_source.h"
#include "history/history_server_address.h"
#include "history/row_origin.h"
#include "history/server_history_store.h"

#include <QFuture>
#include <QObject>
#include <QPromise>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QThread;

// How the server is doing, for the window thread: it lives there and hears from the server's
// thread through queued signals.
class HistoryServerStatus : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    bool isAway() const { return away_; }

Q_SIGNALS:
    // The server could not be reached or refused: rows wait in the file. reason names no password.
    void away(const QString &reason);
    // The server has every row again.
    void back();
    // The machine this copy's rows name, on this host with this history file: the settings keep
    // them, so that a copy of the folder elsewhere is known for one.
    void machineChosen(const QString &machine, const QString &host, const QString &historyFile);

private:
    friend struct ServerReports;
    std::atomic<bool> away_ = false;
};

// A reading of the server: its value, or why there is none.
template<typename T>
struct ServerAnswer {
    std::optional<T> value;
    QString error;
};

class AgencyServer {
public:
    // How long closing waits for the last rows to go: beyond it they wait in the file.
    static constexpr std::chrono::milliseconds closeBound{2000};

    // Starts the thread; log and status are reached from it until this is destroyed. retryTime:
    // what the pause before the next try is timed on, from the server's thread (so not a test's
    // virtual time, which belongs to the window's thread).
    AgencyServer(const QString &file, HistoryServerAddress address, RowOrigin origin, LogFn log,
                 HistoryServerStatus *status, TimeSource &retryTime);
    // Sends what waits, within closeBound; a thread still held by the server then is left to end
    // by itself and touches nothing of the program's any more.
    ~AgencyServer();
    AgencyServer(const AgencyServer &) = delete;
    AgencyServer &operator=(const AgencyServer &) = delete;

    const HistoryServerAddress &address() const { return address_; }
    // From any thread: the file has rows to send.
    void rowsWritten();
    // From any thread: sends what waits now; the future answers whether the server took it all.
    QFuture<bool> uploadNow();
    // From any thread: reads the server on its thread, after this program's rows went to it.
    template<typename T>
    QFuture<ServerAnswer<T>> read(std::function<T(ServerHistoryStore &)> work);

private:
    struct Worker;
    // Runs job on the server's thread after an upload of what waits; it hears whether the server
    // took it all.
    void postAfterUpload(std::function<void(ServerHistoryStore &, bool uploaded)> job);

    HistoryServerAddress address_;
    QThread *thread_ = nullptr;
    Worker *worker_ = nullptr;  // lives on thread_
    std::shared_ptr<struct ServerReports> reports_;
};

template<typename T>
QFuture<ServerAnswer<T>> AgencyServer::read(std::function<T(ServerHistoryStore &)> work)
{
    auto promise = std::make_shared<QPromise<ServerAnswer<T>>>();
    promise->start();
    QFuture<ServerAnswer<T>> future = promise->future();
    postAfterUpload([promise, work = std::move(work)](ServerHistoryStore &server, bool) {
        ServerAnswer<T> answer;
        try {
            answer.value.emplace(work(server));
        } catch (const VelarionError &e) {
            answer.error = e.message();
        }
        promise->addResult(std::move(answer));
        promise->finish();
    });
    return future;
}

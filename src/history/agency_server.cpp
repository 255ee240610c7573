#include "history/agency_server.h"

#include "core/errors.h"
#include "history/history_outbox.h"
#include "history/history_uploader.h"

#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

namespace {

// Rows go in batches of this many: large enough for few round trips, small enough that a reading
// queued behind an upload waits little.
constexpr int uploadBatchRows = 500;

} // namespace

// What the server's thread tells the program, until the program lets it go.
struct ServerReports {
    QMutex mutex;
    bool detached = false;
    LogFn log;
    HistoryServerStatus *status;

    void line(const QString &message)
    {
        const QMutexLocker lock(&mutex);
        if (!detached)
            log(message, 1);
    }

    void away(const QString &reason)
    {
        const QMutexLocker lock(&mutex);
        if (detached || status->away_.exchange(true))
            return;
        log(QStringLiteral("сервер общей истории недоступен, записи ждут в файле: ") + reason, 1);
        Q_EMIT status->away(reason);
    }

    void back()
    {
        const QMutexLocker lock(&mutex);
        if (detached || !status->away_.exchange(false))
            return;
        log(QStringLiteral("сервер общей истории снова доступен, ждавшие записи отправлены"), 1);
        Q_EMIT status->back();
    }

    // True once the program let the thread go, too.
    bool isAway()
    {
        const QMutexLocker lock(&mutex);
        return detached || status->isAway();
    }

    void detach()
    {
        const QMutexLocker lock(&mutex);
        detached = true;
    }
};

struct AgencyServer::Worker : QObject {
    Worker(QString historyFile, HistoryServerAddress address, RowOrigin rowOrigin, std::shared_ptr<ServerReports> r,
           TimeSource &time)
        : file(std::move(historyFile)), origin(std::move(rowOrigin)), server(std::move(address)), reports(std::move(r)),
          retry(time)
    {
        server.nameMachineOnConnect(origin);
        QObject::connect(&retry, &SourceTimer::timeout, this, [this] {
            retry.stop();  // one try per pause: the upload sets the next pause itself
            upload();
        });
    }

    // While the server is away the next try waits its turn.
    void scheduleUpload()
    {
        asked = false;
        if (!retry.isActive())
            upload();
    }

    bool upload()
    {
        HistoryOutbox outbox(file, origin);  // opened anew: a damaged file may have been replaced
        HistoryUploader uploader(outbox, server);
        try {
            uploader.uploadPending(uploadBatchRows);
        } catch (const VelarionError &e) {
            reports->away(e.message());
            retry.start(int(HistoryUploader::retryDelay(++failures).count()));
            return false;
        }
        failures = 0;
        retry.stop();
        reportRefused(uploader.refusedRows());
        reports->back();
        return true;
    }

    void reportRefused(int rows)
    {
        if (rows > 0 && rows != refusedLogged)
            reports->line(QStringLiteral("сервер общей истории не сохранил записей: %1; они ждут в файле").arg(rows));
        refusedLogged = rows;
    }

    QString file;
    RowOrigin origin;
    ServerHistoryStore server;
    std::shared_ptr<ServerReports> reports;
    SourceTimer retry;
    int failures = 0;
    int refusedLogged = 0;
    std::atomic<bool> asked = false;
};

AgencyServer::AgencyServer(const QString &file, HistoryServerAddress address, RowOrigin origin, LogFn log,
                           HistoryServerStatus *status, TimeSource &retryTime)
    : address_(address), reports_(std::make_shared<ServerReports>())
{
    reports_->log = std::move(log);
    reports_->status = status;
    thread_ = new QThread;
    thread_->setObjectName(QStringLiteral("history-server"));
    worker_ = new Worker(file, std::move(address), std::move(origin), reports_, retryTime);
    worker_->retry.moveToThread(thread_);
    worker_->moveToThread(thread_);
    thread_->start();
    rowsWritten();  // rows an earlier start could not send
}

AgencyServer::~AgencyServer()
{
    Worker *worker = worker_;
    QMetaObject::invokeMethod(worker_, [worker] {
        if (!worker->reports->isAway())
            worker->upload();
        delete worker;
        QThread::currentThread()->quit();
    }, Qt::QueuedConnection);
    if (!thread_->wait(closeBound)) {
        // Held by the server: the thread ends by itself once its statement times out, and is left
        // to it (its QThread with it). The rows it could not send wait in the file for next time.
        reports_->detach();
        return;
    }
    delete thread_;
}

void AgencyServer::rowsWritten()
{
    if (worker_->asked.exchange(true))
        return;  // an upload is asked for already: it takes these rows too
    Worker *worker = worker_;
    QMetaObject::invokeMethod(worker_, [worker] { worker->scheduleUpload(); }, Qt::QueuedConnection);
}

QFuture<bool> AgencyServer::uploadNow()
{
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    QFuture<bool> future = promise->future();
    postAfterUpload([promise](ServerHistoryStore &, bool uploaded) {
        promise->addResult(uploaded);
        promise->finish();
    });
    return future;
}

void AgencyServer::postAfterUpload(std::function<void(ServerHistoryStore &, bool uploaded)> job)
{
    Worker *worker = worker_;
    QMetaObject::invokeMethod(worker_, [worker, job = std::move(job)] { job(worker->server, worker->upload()); },
                              Qt::QueuedConnection);
}

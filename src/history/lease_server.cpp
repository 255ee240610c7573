/*
 * Runs profile-lease calls on a dedicated QThread through a Worker that owns its own server
 * connection. Every public call posts a lambda to the worker as a queued invocation, so the calls
 * run on that thread one at a time, in the order they were made. take hands its answers back
 * through a promise-backed future. The worker remembers which profiles it took, so a release frees
 * only those.
 */
#include "history/lease_server.h"

#include "core/errors.h"

#include <QMetaObject>
#include <QObject>
#include <QPromise>
#include <QSet>
#include <QThread>

struct LeaseServer::Worker : QObject {
    Worker(HistoryServerAddress address, QString machineId, QString name, int seconds)
        : server(std::move(address)), machine(std::move(machineId)), machineName(std::move(name)), leaseSeconds(seconds)
    {
    }

    LeaseAnswer take(const QString &profile)
    {
        LeaseAnswer answer;
        try {
            answer.lease = server.takeLease(profile, machine, machineName, leaseSeconds);
            if (answer.lease.taken)
                held.insert(profile);
        } catch (const VelarionError &e) {
            answer.error = e.message();
        }
        return answer;
    }

    void release(const QStringList &profiles)
    {
        QStringList ours;
        // Only profiles this copy holds are sent. They leave held before the server is asked, so a
        // release that fails is not tried again.
        for (const QString &p : profiles) {
            if (held.remove(p))
                ours.append(p);
        }
        try {
            server.releaseLeases(machine, ours);
        } catch (const VelarionError &) {
            // The server is away: the leases expire by themselves.
        }
    }

    ServerHistoryStore server;
    QString machine;
    QString machineName;
    int leaseSeconds;
    QSet<QString> held;  // taken on the server, as far as this copy knows
};

LeaseServer::LeaseServer(HistoryServerAddress address, QString machine, QString machineName, int leaseSeconds)
    : leaseSeconds_(leaseSeconds)
{
    thread_ = new QThread;
    thread_->setObjectName(QStringLiteral("profile-leases"));
    worker_ = new Worker(std::move(address), std::move(machine), std::move(machineName), leaseSeconds);
    worker_->moveToThread(thread_);
    thread_->start();
}

LeaseServer::~LeaseServer()
{
    Worker *worker = worker_;
    // Queued behind any take or release posted earlier, so those run before the final release, the
    // worker's deletion and the thread's quit.
    QMetaObject::invokeMethod(worker_, [worker] {
        worker->release(worker->held.values());
        delete worker;
        QThread::currentThread()->quit();
    }, Qt::QueuedConnection);
    if (!thread_->wait(closeBound))
        return;  // held by the server: the thread ends by itself once its statement times out
    delete thread_;
}

QFuture<QList<LeaseAnswer>> LeaseServer::take(const QStringList &profiles)
{
    auto promise = std::make_shared<QPromise<QList<LeaseAnswer>>>();
    promise->start();
    QFuture<QList<LeaseAnswer>> future = promise->future();
    Worker *worker = worker_;
    QMetaObject::invokeMethod(worker_, [worker, promise, profiles] {
        QList<LeaseAnswer> answers;
        for (const QString &p : profiles)
            answers.append(worker->take(p));
        promise->addResult(std::move(answers));
        promise->finish();
    }, Qt::QueuedConnection);
    return future;
}

void LeaseServer::release(const QStringList &profiles)
{
    Worker *worker = worker_;
    QMetaObject::invokeMethod(worker_, [worker, profiles] { worker->release(profiles); }, Qt::QueuedConnection);
}

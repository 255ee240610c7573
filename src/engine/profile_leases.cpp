#include "profile_leases.h"

#include "core/signal_wait.h"
#include "history/lease_server.h"

#include <QFutureWatcher>

QString leaseRefusal(const QString &profileId, const ProfileLease &lease)
{
    return QStringLiteral("Анкета %1 уже открыта на машине «%2» с %3").arg(profileId, lease.holderName, lease.since);
}

QString leaseUncheckedWarning(const QString &profileId)
{
    return QStringLiteral("Анкета %1 открыта, но не удалось проверить, не открыта ли она на другой машине: "
                          "сервер агентства не отвечает")
        .arg(profileId);
}

ProfileLeases::ProfileLeases(std::unique_ptr<LeaseServer> server, TimeSource &time, QObject *parent)
    : QObject(parent), server_(std::move(server)), time_(time), heartbeatTimer_(time, this)
{
    // A few beats per lease: one lost on the way does not let the lease expire.
    heartbeatTimer_.setInterval(server_->leaseSeconds() * 1000 / 3);
    connect(&heartbeatTimer_, &SourceTimer::timeout, this, &ProfileLeases::heartbeat);
}

ProfileLeases::~ProfileLeases() = default;

QCoro::Task<LeaseCheck> ProfileLeases::take(QString profileId)
{
    if (held_.contains(profileId))
        co_return LeaseCheck{};
    QFutureWatcher<QList<LeaseAnswer>> watcher;
    watcher.setFuture(server_->take({profileId}));
    // Tied to this: once the leases are gone the wait never resumes.
    const bool answered = co_await signalOrTimeout(&watcher, &QFutureWatcherBase::finished, answerBound, this, time_);
    const QList<LeaseAnswer> answers = answered && watcher.future().resultCount() > 0 ? watcher.result() : QList<LeaseAnswer>{};
    const LeaseAnswer answer = answers.value(0, LeaseAnswer{{}, QStringLiteral("the server did not answer in time")});
    if (answer.error.isEmpty() && !answer.lease.taken)
        co_return LeaseCheck{LeaseCheck::Result::refused, leaseRefusal(profileId, answer.lease)};
    held_.insert(profileId);
    if (!heartbeatTimer_.isActive())
        heartbeatTimer_.start();
    if (!answer.error.isEmpty())
        co_return LeaseCheck{LeaseCheck::Result::unchecked, answer.error};
    co_return LeaseCheck{};
}

void ProfileLeases::release(const QString &profileId)
{
    if (!held_.remove(profileId))
        return;
    server_->release({profileId});
    if (held_.isEmpty())
        heartbeatTimer_.stop();
}

void ProfileLeases::heartbeat()
{
    const QStringList profiles = held_.values();
    auto *watcher = new QFutureWatcher<QList<LeaseAnswer>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, profiles] {
        watcher->deleteLater();
        if (watcher->future().resultCount() == 0)
            return;
        const QList<LeaseAnswer> answers = watcher->result();
        for (qsizetype i = 0; i < answers.size() && i < profiles.size(); ++i) {
            // A server away says nothing of the lease: the profile goes on as it was.
            const LeaseAnswer &a = answers[i];
            if (a.error.isEmpty() && !a.lease.taken && held_.remove(profiles[i]))
                Q_EMIT lost(profiles[i], leaseRefusal(profiles[i], a.lease));
        }
    });
    watcher->setFuture(server_->take(profiles));
}

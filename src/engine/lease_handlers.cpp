// One machine per profile at a time: the leases of the open profiles on the agency's server.

#include "velarion.h"

#include "history/lease_server.h"
#include "profile_leases.h"
#include "storage/settings.h"

#include <QSysInfo>

void Velarion::startLeases()
{
    const HistoryServerAddress server = historyServer();
    if (!server.isSet())
        return;
    const int seconds = wholeNumberOf(Setting::leaseSeconds, settings_->read(Setting::leaseSeconds))
                            .value_or(settingKey(Setting::leaseSeconds).defaultValue.toInt());
    // The folder's machine ID on this host: a copy of the folder on another computer holds its own.
    const QString machine = machineId() + u'@' + QSysInfo::machineHostName();
    leases_ = new ProfileLeases(std::make_unique<LeaseServer>(server, machine, machineName(), seconds), time_, this);
    connect(leases_, &ProfileLeases::lost, this, [this](const QString &profileId, const QString &refusal) {
        if (ProfileSession *session = openProfileOf(profileId))
            session->leaseLost(refusal);
    });
    ProfileSession &session = first();
    session.tasks().start(TaskName::lease, [&session] { return session.checkLease(); });
}

QCoro::Task<LeaseCheck> Velarion::takeLease(QString profileId)
{
    if (!leases_ || profileId.isEmpty())
        co_return LeaseCheck{};
    // A lease the first profile took for an ID typed over since is free for others again.
    for (const QString &held : leases_->heldProfiles()) {
        if (held != profileId && !openProfileOf(held))
            leases_->release(held);
    }
    // (A named task: GCC 12 destroys what a co_await expression makes twice.)
    QCoro::Task<LeaseCheck> taking = leases_->take(profileId);
    const LeaseCheck check = co_await std::move(taking);
    co_return check;
}

void Velarion::releaseLease(const QString &profileId)
{
    if (leases_ && !openProfileOf(profileId))
        leases_->release(profileId);
}

void Velarion::endLeases()
{
    delete leases_;  // frees every lease still held, bounded
    leases_ = nullptr;
}

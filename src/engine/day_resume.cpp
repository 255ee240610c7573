// The day resumes: the runs that were going when the program last ended start again once their
// profiles are logged in, on the operator's word.

#include "velarion.h"

#include "history/history_records.h"

QCoro::Task<QStringList> Velarion::runsGoingAtLastEnd(QList<ProfileSession *> sessions)
{
    QStringList going;
    if (!history_)
        co_return going;
    QStringList ids;
    for (ProfileSession *session : sessions) {
        if (const QString id = session->profileId(); !id.isEmpty() && !ids.contains(id))
            ids.append(id);
    }
    // The history outlives every wait here; the profiles may not, so they are asked for by ID.
    for (const QString &id : std::as_const(ids)) {
        const std::optional<RunRecord> last = co_await history_->lastRun(id);
        if (last && (last->endReason == RunEnd::closed || last->endReason == RunEnd::interrupted))
            going.append(id);
    }
    co_return going;
}

QCoro::Task<QStringList> Velarion::runsToResume()
{
    QList<ProfileSession *> ready;
    for (const auto &p : profiles_) {
        if (p->readyToStart())
            ready.append(p.get());
    }
    const QStringList going = co_await runsGoingAtLastEnd(ready);
    QStringList stillReady;
    for (const QString &id : going) {
        if (ProfileSession *session = openProfileOf(id); session && session->readyToStart())
            stillReady.append(id);
    }
    co_return stillReady;
}

QCoro::Task<QStringList> Velarion::resumeRuns(QStringList profileIds)
{
    QStringList started;
    for (const QString &id : profileIds) {
        if (!started.isEmpty())
            co_await nextLoopTurn(this);
        ProfileSession *session = openProfileOf(id);
        if (closing_ || !session || !session->readyToStart())
            continue;
        session->startOrStopRun();
        if (session->runInProgress())
            started.append(id);
    }
    co_return started;
}

void Velarion::startResumingRuns(const QStringList &profileIds)
{
    tasks_.start(QStringLiteral("resume-runs"), [this, profileIds] { return resumeRunsUnanswered(profileIds); });
}

QCoro::Task<> Velarion::resumeRunsUnanswered(QStringList profileIds)
{
    co_await resumeRuns(std::move(profileIds));
}

void Velarion::offerResumeAfterLogins()
{
    tasks_.start(QStringLiteral("resume-offer"), [this] { return watchLoginsForResume(); });
}

QCoro::Task<> Velarion::watchLoginsForResume()
{
    resumeWatched_ = co_await runsGoingAtLastEnd(profiles());
    resumeWatching_ = !resumeWatched_.isEmpty();
    checkResumeOffer();
}

// Asked once, when none of the watched profiles waits for its login any more: a profile that
// logged in without ticked templates, or whose run began meanwhile, is left out.
void Velarion::checkResumeOffer()
{
    if (!resumeWatching_ || closing_)
        return;
    QStringList ready;
    for (const QString &id : std::as_const(resumeWatched_)) {
        const ProfileSession *session = openProfileOf(id);
        if (!session)
            continue;
        const ProfileStatus status = session->status();
        if (session->retrievalInProgress() || status == ProfileStatus::loggedOut || status == ProfileStatus::captcha)
            return;  // still waits for its login
        if (session->readyToStart())
            ready.append(id);
    }
    resumeWatching_ = false;
    resumeWatched_.clear();
    if (!ready.isEmpty())
        Q_EMIT resumeOffered(ready);
}

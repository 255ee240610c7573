// The run's record in the history (its start, each attempt, its end and why it ended) and the
// notice of a men search that keeps failing.

#include "profile_session.h"

#include "mailing/send_mail.h"
#include "history/history.h"
#include "history/history_store.h"

#include <QPointer>
#include <utility>

// Keeps the current run's record in run_ and writes it to the history when one is present:
// beginRunRecord opens it, the attempt methods write each man's try, and decideRunEnd with
// finishRunRecord settle how it ended. runOpen_ guards the record, so once finishRunRecord clears
// it a later reason or finish changes nothing. pendingAttempt_ holds the row id of an attempt
// written before its result, so recordAttempt completes that row instead of adding one.
QCoro::Task<> ProfileSession::beginRunRecord()
{
    run_ = RunRecord{};
    pendingAttempt_ = 0;  // the row of an attempt cut off by a close stays pending: the next start settles it
    run_.profile = view.profileId();
    run_.started = context_.clock();
    runOpen_ = true;
    if (context_.history()) {
        run_.id = co_await context_.history()->beginRun(run_.profile, run_.started);
        // If finishRunRecord ran while beginRun was awaited, it had no id and wrote no end, so the
        // end is written here once the id arrives.
        if (!runOpen_ && run_.id)
            context_.history()->endRun(run_);  // the run ended while its start was being written
    }
    Q_EMIT historyChanged();
}

void ProfileSession::decideRunEnd(const QString &reason)
{
    // The first reason wins: a later call, finishRunRecord's fallback included, keeps the reason
    // already set.
    if (runOpen_ && run_.endReason.isEmpty())
        run_.endReason = reason;
}

void ProfileSession::finishRunRecord(const QString &fallbackReason)
{
    if (!runOpen_)
        return;
    runOpen_ = false;
    paused_ = false;
    decideRunEnd(fallbackReason);
    run_.ended = context_.clock();
    run_.sent = state.sentCount;
    run_.notSent = state.notSentCount;
    if (context_.history() && run_.id)
        context_.history()->endRun(run_);
    lastRunEnd_ = run_.endReason;
    view.showRunSummary(RunSummary{run_.sent, run_.notSent, run_.failed, run_.endReason});
    Q_EMIT historyChanged();
    Q_EMIT statusChanged();
}

AttemptRecord ProfileSession::attemptOf(const QString &manId, const std::optional<Template> &tpl, const QString &outcome)
{
    AttemptRecord a;
    a.at = context_.clock();
    a.run = run_.id;
    a.profile = run_.profile;
    a.man = manId;
    if (tpl) {
        a.tplName = tpl->tplName;
        a.category = tpl->tplType;
    }
    a.outcome = outcome;
    return a;
}

QCoro::Task<> ProfileSession::recordPendingAttempt(QString manId, Template tpl)
{
    if (!context_.history())
        co_return;
    const AttemptRecord a = attemptOf(manId, tpl, Outcome::pending);
    // The session may be destroyed before the history answers; the QPointer is then null and the
    // id is dropped.
    const QPointer<ProfileSession> self(this);
    const qint64 id = co_await context_.history()->recordPendingAttempt(a);
    if (self)
        pendingAttempt_ = id;
}

void ProfileSession::recordAttempt(const QString &manId, const AttemptResult &result)
{
    using Kind = AttemptResult::Kind;
    QString outcome;
    switch (result.kind) {
    case Kind::nothingLeft:
        return;  // no man was tried
    case Kind::templateError:
        outcome = Outcome::templateError;
        break;
    case Kind::answered:
        outcome = outcomeOfAnswer(result.code);
        break;
    case Kind::unknownAnswer:
        outcome = Outcome::unknownAnswer;
        break;
    case Kind::failed:
        outcome = Outcome::failed;
        ++run_.failed;
        break;
    }
    // A template error is recorded against the unusable template, every other kind against the
    // template tried.
    AttemptRecord a = attemptOf(manId, result.kind == Kind::templateError ? result.unusable : result.tried, outcome);
    if (result.kind == Kind::failed)
        a.detail = result.failure;
    // Taking the id clears it, so a pending row is completed at most once; without one a fresh
    // attempt row is written.
    const qint64 pending = std::exchange(pendingAttempt_, 0);
    if (context_.history() && pending)
        context_.history()->completeAttempt(pending, a);
    else if (context_.history())
        context_.history()->recordAttempt(a);
    Q_EMIT historyChanged();
}

void ProfileSession::noteMenSearchFailure()
{
    const QDateTime now = context_.clock();
    // The first failure only starts the clock: failures at 0 s and 61 s emit menSearchFailing, and
    // the reported flag keeps a third at 90 s from emitting it again.
    if (!menSearchFailingSince_) {
        menSearchFailingSince_ = now;
        return;
    }
    if (!menSearchFailingReported_ && menSearchFailingSince_->secsTo(now) >= 60) {
        menSearchFailingReported_ = true;
        Q_EMIT menSearchFailing();
    }
}

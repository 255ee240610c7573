// The run's record in the history (its start, each attempt, its end and why it ended) and the
// notice of a men search that keeps failing.

#include "profile_session.h"
#include "velarion.h"

#include "mailing/send_mail.h"
#include "storage/history_store.h"

QCoro::Task<> ProfileSession::beginRunRecord()
{
    run_ = RunRecord{};
    run_.profile = view.edit1();
    run_.started = app_.clock();
    runOpen_ = true;
    if (app_.history()) {
        run_.id = co_await app_.history()->beginRun(run_.profile, run_.started);
        if (!runOpen_ && run_.id)
            app_.history()->endRun(run_);  // the run ended while its start was being written
    }
    Q_EMIT historyChanged();
}

void ProfileSession::decideRunEnd(const QString &reason)
{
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
    run_.ended = app_.clock();
    run_.sent = state.sentCount;
    run_.notSent = state.notSentCount;
    if (app_.history() && run_.id)
        app_.history()->endRun(run_);
    lastRunEnd_ = run_.endReason;
    view.showRunSummary(RunSummary{run_.sent, run_.notSent, run_.failed, run_.endReason});
    Q_EMIT historyChanged();
    Q_EMIT statusChanged();
}

void ProfileSession::recordAttempt(const QString &manId, const AttemptResult &result)
{
    using Kind = AttemptResult::Kind;
    AttemptRecord a;
    switch (result.kind) {
    case Kind::nothingLeft:
        return;  // no man was tried
    case Kind::templateError:
        a.outcome = Outcome::templateError;
        break;
    case Kind::answered:
        a.outcome = outcomeOfAnswer(result.code);
        break;
    case Kind::unknownAnswer:
        a.outcome = Outcome::unknownAnswer;
        break;
    case Kind::failed:
        a.outcome = Outcome::failed;
        a.detail = result.failure;
        ++run_.failed;
        break;
    }
    a.at = app_.clock();
    a.run = run_.id;
    a.profile = run_.profile;
    a.man = manId;
    const std::optional<Template> &tpl = result.kind == Kind::templateError ? result.unusable : result.tried;
    if (tpl) {
        a.tplName = tpl->tplName;
        a.category = tpl->tplType;
    }
    if (app_.history())
        app_.history()->recordAttempt(a);
    Q_EMIT historyChanged();
}

void ProfileSession::noteMenSearchFailure()
{
    const QDateTime now = app_.clock();
    if (!menSearchFailingSince_) {
        menSearchFailingSince_ = now;
        return;
    }
    if (!menSearchFailingReported_ && menSearchFailingSince_->secsTo(now) >= 60) {
        menSearchFailingReported_ = true;
        Q_EMIT menSearchFailing();
    }
}

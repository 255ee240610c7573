// Start/Stop and the mailing run: pass after pass over the men online until Stop or the
// site's answers end it.

#include "profile_session.h"

#include "core/errors.h"
#include "history/attempt_outcome.h"
#include "history/history_store.h"
#include "mailing/mailing_run.h"
#include "mailing/send_mail.h"
#include "site/captcha_login.h"
#include "site/men_online.h"
#include "site/site_connection.h"
#include "storage/template_store.h"

// Toggles the run for the Start/Stop button: an active run is stopped directly, and only an idle
// profile starts the run task; the second callback stops the run if it is still marked active when
// that callback is called.
void ProfileSession::startOrStopRun()
{
    if (state.mailingActive) {
        stopRun();
        return;
    }
    // While the previous run is still ending the press is ignored.
    tasks_.start(TaskName::run, [this] { return startRun(); }, [this] {
        if (state.mailingActive)
            stopRun();
    });
}

void ProfileSession::stopRun()
{
    // The reason depends on whether the whole profile is closing (closed) or the operator pressed
    // Stop (stop); stopRunBySchedule decides schedule just before calling this.
    decideRunEnd(closing_ ? RunEnd::closed : RunEnd::stop);
    // The pass loop (through run.active) and the men search (through its stop predicate) both read
    // this flag, so the run winds down at its next check rather than being cut off mid-step.
    state.mailingActive = false;
    Q_EMIT runControlChanged();  // a pause of the run ends at once
    site_->abandonReads();  // a page being read is not waited for
    view.setStartStopCaption(QStringLiteral("Начать рассылку"));
}

void ProfileSession::stopRunBySchedule()
{
    decideRunEnd(RunEnd::schedule);
    stopRun();
}

// Starts a run once mayStartNow agrees, resetting the per-run counters and quota flags; passes run
// only when the profile is logged in.
QCoro::Task<> ProfileSession::startRun()
{
    const bool mayStart = co_await mayStartNow();
    if (!mayStart)
        co_return;
    saveLogin();
    state.mailingActive = true;
    state.runHalted = false;
    view.setStartStopCaption(QStringLiteral("Остановить"));
    Q_EMIT statusChanged();
    state.sentCount = 0;
    state.notSentCount = 0;
    state.quotaAReached = false;
    state.quotaBReached = false;
    state.repeatLastTemplate = false;
    if (!state.loggedIn)
        co_return;
    // A logout is owed to the site from here until logoutAndReset succeeds or the site ends the
    // session itself.
    logoutOwed_ = true;
    // Cleared so that a template-table failure kept from an earlier run is not rethrown at the end
    // of this one.
    runFailure_.reset();
    co_await beginRunRecord();
    co_await beginPace();
    try {
        // sendToMan stores a template-table failure in runFailure_ and ends the passes by clearing
        // mailingActive instead of throwing; rethrowing it here makes the run task fail with that
        // reason.
        co_await runMailingPasses(mailingPasses());
        if (runFailure_)
            throw *runFailure_;
    } catch (...) {
        // Every failure, including the rethrown runFailure_, closes the run record as an error
        // before it propagates to the task.
        finishRunRecord(RunEnd::error);
        throw;
    }
    finishRunRecord(RunEnd::stop);
}

// Runs one search of the men online, showing each line as it arrives and collecting the lines for
// sendToMan's line selection.
QCoro::Task<menArr> ProfileSession::searchMen()
{
    // The lines go into a fresh shared list that replaces manLines_ only after a search that
    // completes, so an attempt never selects a line from a half-read list.
    auto lines = std::make_shared<ManLines>();
    const ListSink menList{[this, lines] {
                               view.clearMen();
                               *lines = ManLines();
                           },
                           [this, lines](const QString &line) {
                               view.addManLine(line);
                               lines->append(line);
                           }};
    // The failure tracking starts over with each search; noteMenSearchFailure is the callback the
    // search calls on a failed read.
    menSearchFailingSince_.reset();
    menSearchFailingReported_ = false;
    bool sessionLost = false;
    try {
        state.menList = co_await getMenOnline(*site_, logFn(), ageFromText(), ageToText(), menList,
                                              [this] { return !state.mailingActive; }, [this] { noteMenSearchFailure(); },
                                              [this] { return waitWhilePaused(); });
    } catch (const VelarionError &e) {
        // Only the site ending the session is absorbed here; any other failure reaches startRun's
        // catch and ends the run as an error.
        if (e.kind() != Failure::sessionLost)
            throw;
        sessionLost = true;
    }
    // sessionEndedBySite clears mailingActive and sets runHalted, so the empty list returned ends
    // the passes without a further logout.
    if (sessionLost) {
        state.menList.clear();
        sessionEndedBySite();
        co_return menArr{};
    }
    manLines_ = std::move(lines);
    co_await blockListRead();  // no man is visited before the block list is known
    co_return state.menList;
}

// Builds the callbacks the pass loop drives; each captures this, so the bundle must not outlive
// the session.
MailingPasses ProfileSession::mailingPasses()
{
    MailingPasses run;
    run.searchMen = [this] { return searchMen(); };
    run.sendTo = [this](const Man &man) { return sendToMan(man.id); };
    run.logoutAndReset = [this] { return endRunWithLogout(); };
    run.active = [this] { return state.mailingActive; };
    run.halted = [this] { return state.runHalted; };
    run.photoFilter = [this] { return view.photoIndex(); };
    run.noMenFound = [this] {
        decideRunEnd(RunEnd::noMen);
        state.mailingActive = false;
    };
    // Taken when the passes are built at the start of the run, after beginPace has run.
    run.pace = pace_;
    run.pause = [this](int seconds, const QString &line) { return pauseUnlessStopped(seconds, line); };
    run.skipReason = [this](const Man &man) { return skipReason(man); };
    run.log = [this](const QString &line) { writeLog(line, 1); };
    run.sentCount = [this] { return state.sentCount; };
    run.dailyCapReached = [this] { return dailyCapReached(); };
    run.waitWhilePaused = [this] { return waitWhilePaused(); };
    // For example, the third man of 40 on the second pass shows as "мужчина 3 из 40, проход 2".
    run.progress = [this](int man, int men, int pass) {
        view.showProgress(QStringLiteral("мужчина %1 из %2, проход %3").arg(man).arg(men).arg(pass));
    };
    return run;
}

// The man's ID is taken by value because the coroutine keeps its parameters across suspensions,
// while the Man that the sendTo callback was given may not live that long.
QCoro::Task<> ProfileSession::sendToMan(QString manId)
{
    // A snapshot of the run state at the start of the attempt; the state itself is updated only
    // after the answer, below.
    AttemptInput in;
    in.manId = manId;
    in.womanId = view.profileId();
    in.lastTemplate = state.lastTemplate;
    in.repeatLastTemplate = state.repeatLastTemplate;
    in.quotaAReached = state.quotaAReached;
    in.quotaBReached = state.quotaBReached;
    in.sentCount = state.sentCount;
    in.notSentCount = state.notSentCount;
    in.manLines = manLines_;
    in.selectManLine = [this](int line) { view.selectManLine(line); };
    // Lets the attempt record itself as pending before the site confirms it, so an attempt cut off
    // mid-send is still recorded.
    in.beforeConfirmation = [this, manId](const Template &tpl) { return recordPendingAttempt(manId, tpl); };
    // Copied before in is moved into sendAdmirerMail.
    const QString womanId = in.womanId;
    const AttemptResult result = co_await sendAdmirerMail(*site_, *store_, logFn(), std::move(in));
    // Every result is recorded first, whatever the branch taken below.
    recordAttempt(manId, result);
    if (result.kind == AttemptResult::Kind::failed && result.failureKind == Failure::sessionLost) {
        sessionEndedBySite();
        co_return;
    }
    if (result.kind == AttemptResult::Kind::failed && result.failureKind == Failure::templateTableMissing) {
        // Every further attempt would fail the same way at once: the run ends with the reason.
        runFailure_.emplace(result.failure, result.failureKind);
        decideRunEnd(RunEnd::error);
        state.mailingActive = false;
        co_return;
    }
    // An attempt that tried no template leaves lastTemplate as it was.
    if (result.tried)
        state.lastTemplate = result.tried;
    if (result.kind == AttemptResult::Kind::nothingLeft) {
        decideRunEnd(RunEnd::quotas);
        state.mailingActive = false;
    }
    else if (result.kind == AttemptResult::Kind::answered) {
        co_await applyOutcome(result, manId);
        const QString outcome = outcomeOfAnswer(result.code);
        // Only quota answers can use up the last sendable template; the check is skipped once the
        // run has already been stopped.
        if ((outcome == Outcome::quotaA || outcome == Outcome::quotaB) && state.mailingActive && nothingLeftToSend(womanId)) {
            decideRunEnd(RunEnd::quotas);
            state.mailingActive = false;
        }
    }
}

// Logs the scheduled end only for a run whose record is open and whose decided reason is schedule,
// then logs out.
QCoro::Task<> ProfileSession::endRunWithLogout()
{
    if (runOpen_ && run_.endReason == RunEnd::schedule)
        writeLog(QStringLiteral("конец рассылки по расписанию"), 3);
    co_await logoutAndReset();
}

// After a quota answer: with nothing of the ticked templates left that may be sent, the run ends
// now rather than after a further man, pass pause or search.
bool ProfileSession::nothingLeftToSend(const QString &womanId)
{
    try {
        return store_->chooseNextTemplate(womanId, state.lastTemplate, false, state.quotaAReached, state.quotaBReached).nothingLeft;
    } catch (const VelarionError &) {
        return false;  // the next attempt meets the failure and reports it
    }
}

namespace {

// Called only for answers that isNotSent accepts; any such answer other than the daily limit or a
// refusal gets the already-sent line.
QString refusedLine(const QString &outcome, const QString &manId)
{
    if (outcome == Outcome::manDailyLimit)
        return QStringLiteral("мужчина (") + manId + QStringLiteral(") получил максимум писем сегодня.");
    if (outcome == Outcome::refused)
        return QStringLiteral("запрещено отправлять данному мужчине (") + manId + QStringLiteral(")");
    return QStringLiteral("данному мужчине (") + manId + QStringLiteral(") уже было отправлено письмо");
}

} // namespace

// The site's answer, code 0..7, applied to the run.
QCoro::Task<> ProfileSession::applyOutcome(const AttemptResult &result, const QString &manId)
{
    // Requires result.tried to be set, as it is for an answered attempt; the template is used only
    // in the sent line.
    SharedState &s = state;
    const Template &t = *result.tried;
    // Marks one template category used up for today; the next choice of template leaves that
    // category out, and a repeat of the last template is cancelled.
    auto categoryUsedUp = [this](bool &quotaReached, const QString &letter) {
        writeLog(QStringLiteral("отправлено максимум писем (шаблон ") + letter + QStringLiteral(") за сегодня."), 1);
        quotaReached = true;
        state.repeatLastTemplate = false;
    };
    const QString outcome = outcomeOfAnswer(result.code);
    // For example, sent, refused, sent leaves sentCount at 2, notSentCount at 1 and
    // repeatLastTemplate false.
    if (outcome == Outcome::sent) {
        noteFinalAnswer(manId, outcome);
        writeLog(QStringLiteral("письмо мужчине (") + manId + QStringLiteral(") успешно отправлено. Шаблон: ") + t.tplName
                     + QStringLiteral(" (") + t.tplType + QStringLiteral(")"),
                 1);
        ++s.sentCount;
        s.repeatLastTemplate = false;
    } else if (isNotSent(outcome)) {
        noteFinalAnswer(manId, outcome);
        // This man cannot have it: counted as not sent, and the next man gets the same template.
        writeLog(refusedLine(outcome, manId), 1);
        ++s.notSentCount;
        s.repeatLastTemplate = true;
    } else if (outcome == Outcome::profileMaximum) {
        decideRunEnd(RunEnd::profileMaximum);
        writeLog(QStringLiteral("Количество отправленных писем с данной анкеты достигло максимума."), 1);
        writeLog(QStringLiteral("Отправка остановлена. Отправлено: ") + QString::number(s.sentCount)
                     + QStringLiteral(", не отправлено: ") + QString::number(s.notSentCount),
                 3);
        s.runHalted = true;
        s.mailingActive = false;
        try {
            co_await logoutAndReset();
        } catch (const VelarionError &) {
            // The run ends all the same.
        }
        s.runHalted = true;  // logout clears it; it keeps the run from logging out a second time
    } else if (outcome == Outcome::quotaA) {
        categoryUsedUp(s.quotaAReached, QStringLiteral("А"));  // Cyrillic А: the log line has always had it
    } else if (outcome == Outcome::quotaB) {
        categoryUsedUp(s.quotaBReached, QStringLiteral("B"));
    }
}

// The run's pace and choice of men: pauses between attempts and passes, the daily cap, men
// skipped for the day or blocked for good, and pause and resume.

#include "profile_session.h"

#include "core/signal_wait.h"
#include "history/attempt_outcome.h"
#include "site/off_thread.h"
#include "history/history.h"
#include "storage/settings.h"

namespace {

// Level 1 only, so the line goes to the log and memo but not the status bar.
void logBlocked(ProfileSession &session, const QString &id)
{
    session.writeLog(QStringLiteral("мужчина ") + id + QStringLiteral(" добавлен в чёрный список"), 1);
}

void logUnblocked(ProfileSession &session, const QString &id)
{
    session.writeLog(QStringLiteral("мужчина ") + id + QStringLiteral(" убран из чёрного списка"), 1);
}

} // namespace

// The stored text is changed only where the man is: other entries, damaged ones included, stay
// as the operator left them.
void ProfileSession::blockMan(const QString &manId)
{
    // checkedManId throws on a malformed ID, so nothing is written for it. The trimmed ID is the
    // form that is compared and stored.
    const QString id = checkedManId(manId);
    const QString stored = settings_.read(Setting::blockedMen);
    // Entries are compared after trimming, so a stored " abc " already counts as abc and nothing
    // is appended.
    for (const QStringView entry : QStringView(stored).tokenize(u',')) {
        if (entry.trimmed() == id)
            return;
    }
    // A blank stored value is replaced by the bare ID, so the text never starts with a comma.
    settings_.write(Setting::blockedMen, stored.trimmed().isEmpty() ? id : stored + u',' + id);
    // Bumping the counter makes a readBlockList in progress parse again, so a result parsed before
    // this edit is not kept.
    ++blockListEdits_;
    blocked_.insert(id);  // a run under way skips him from the next man on
    logBlocked(*this, id);
}

void ProfileSession::unblockMan(const QString &manId)
{
    // The ID is trimmed but not validated, so an entry stored in a malformed form can still be
    // removed.
    const QString id = manId.trimmed();
    const QString stored = settings_.read(Setting::blockedMen);
    QString kept;
    kept.reserve(stored.size());
    bool found = false;
    // When the man is found, the rewrite also drops empty pieces such as those from ",,". Other
    // entries are copied untrimmed.
    for (const QStringView entry : QStringView(stored).tokenize(u',', Qt::SkipEmptyParts)) {
        if (entry.trimmed() == id) {
            found = true;
        } else {
            if (!kept.isEmpty())
                kept += u',';
            kept += entry;
        }
    }
    // If the man is absent, nothing is written and the edit counter is unchanged.
    if (!found)
        return;
    settings_.write(Setting::blockedMen, kept);
    ++blockListEdits_;
    blocked_.remove(id);
    logUnblocked(*this, id);
}

void ProfileSession::setBlockedMen(const QStringList &manIds)
{
    QStringList checked;
    // Any malformed ID throws before anything is written, so the whole list is either stored or
    // not at all.
    for (const QString &manId : manIds)
        checked << checkedManId(manId);
    // Both sides go through the same parsing, so duplicates collapse. If the well-formed IDs
    // already match, nothing is written and damaged stored entries stay.
    const IdList wanted = ProfileSettings::parseBlockList(checked.join(u','));
    const IdList stored = ProfileSettings::parseBlockList(settings_.read(Setting::blockedMen));
    if (wanted.ids == stored.ids)
        return;
    // Otherwise the whole text is replaced by the well-formed IDs, which drops the damaged stored
    // entries.
    settings_.write(Setting::blockedMen, wanted.ids.join(u','));
    ++blockListEdits_;
    blocked_ = wanted.set;
    // The differences are logged: first each man dropped, then each man added.
    for (const QString &id : std::as_const(stored.ids)) {
        if (!wanted.set.contains(id))
            logUnblocked(*this, id);
    }
    for (const QString &id : std::as_const(wanted.ids)) {
        if (!stored.set.contains(id))
            logBlocked(*this, id);
    }
}

void ProfileSession::setDailyWindow(const QString &text)
{
    // parseDailyWindow throws on bad text before anything is stored.
    setDailyWindow(parseDailyWindow(text));
}

void ProfileSession::setDailyWindow(const DailyWindow &window)
{
    // The window is stored first, so if writing throws, window_ keeps the previous window.
    settings_.setDailyWindow(window);
    window_ = window;
    for (const TimeRange &range : std::as_const(window.ranges)) {
        // A range that crosses midnight is kept. It only gets a level-1 note that names its end as
        // falling on the next day.
        if (range.crossesMidnight())
            writeLog(QStringLiteral("окно рассылки переходит через полночь: с ") + range.start->toString(QStringLiteral("HH:mm"))
                         + QStringLiteral(" до ") + range.stop->toString(QStringLiteral("HH:mm")) + QStringLiteral(" следующего дня"),
                     1);
    }
}

bool ProfileSession::outsideDailyWindow() const
{
    // A window that does not limit runs never counts as outside.
    return window_.limitsRuns() && !placeInWindow(window_, context_.clock()).inside();
}

QString ProfileSession::outsideWindowRefusal() const
{
    return QStringLiteral("Сейчас вне расписания анкеты (") + dailyWindowText(window_) + QStringLiteral(").");
}

QCoro::Task<bool> ProfileSession::mayStartNow()
{
    // The flag is reset on every call, so a yes given for an earlier start does not carry over.
    runMayGoOutsideWindow_ = false;
    if (!outsideDailyWindow())
        co_return true;
    // A yes lets the run continue outside the window until checkDailyWindow finds the window open
    // and clears the flag.
    runMayGoOutsideWindow_ = co_await view.askYesNo(
        outsideWindowRefusal() + QStringLiteral(" Начать рассылку всё равно? По расписанию она остановится в конце следующего промежутка."));
    co_return runMayGoOutsideWindow_;
}

// Inside the window, each of its ranges starts the run once, at its start; outside it no run
// goes, unless the operator started it there, and then only until the window has opened again.
void ProfileSession::checkDailyWindow()
{
    if (closing_ || window_.isOff())
        return;
    const WindowPlace place = placeInWindow(window_, context_.clock());
    if (!place.inside()) {
        // Only an active run that was not allowed to go outside the window is stopped.
        if (state.mailingActive && window_.limitsRuns() && !runMayGoOutsideWindow_)
            stopRunBySchedule();
        return;
    }
    // Once the window is inside, the permission lapses, so the run stops at the first outside
    // check after this range.
    runMayGoOutsideWindow_ = false;
    // An opening is identified by the date it opened and its range, so repeated checks within one
    // range start at most one run.
    const std::pair opening{place.openedOn, place.range};
    if (!place.startsRun || lastWindowOpening_ == opening)
        return;
    // The opening is recorded before the checks below, so an opening met while a run is busy or
    // cannot start is spent and is not retried later in the range.
    lastWindowOpening_ = opening;
    if (state.mailingActive || runInProgress())
        return;
    if (computeRefresh().startEnabled) {
        writeLog(QStringLiteral("начало рассылки по расписанию"), 3);
        startOrStopRun();
    } else if (!state.loggedIn || !state.templatesRequested) {
        const QString text = QStringLiteral("Пора начинать рассылку, введите код с картинки");
        writeLog(text, 3);
        profileIdChanged();  // a fresh captcha for the login
        Q_EMIT notice(text);
    }
}

QCoro::Task<> ProfileSession::beginPace()
{
    // Settings are re-read at each run start, so edits made between runs take effect.
    pace_ = settings_.pace();
    paused_ = false;
    run_.pausedSeconds = 0;
    // A long list is parsed on a worker while the first search goes to the site; the first man
    // is visited only once it is read (blockListRead).
    if (blockListReading_)
        co_await *blockListReading_;
    blockListReading_.emplace(readBlockList());
    beginAgencyLists();
    const QDate today = context_.clock().date();
    answeredToday_.clear();
    // answeredToday_ is filled only when skipping is on and a history exists. Otherwise it stays
    // empty.
    if (pace_.skipAnswered && context_.history())
        answeredToday_ = co_await context_.history()->menAnsweredFinally(today, profileId());
    dailyCap_ = settings_.dailyCap();
    sentTodayBefore_ = 0;
    if (dailyCap_ && context_.history()) {
        // An answer a kill cut off counts: the site most likely took that mail.
        const DayTotals totals = co_await context_.history()->dayTotals(today, profileId());
        sentTodayBefore_ = totals.sent + totals.interrupted;
    }
}

QCoro::Task<> ProfileSession::readBlockList()
{
    // One changed meanwhile (a block, an unblock) is parsed again.
    IdList blockList;
    // Starting at -1 makes the loop run at least once. It repeats while blockListEdits_ changed
    // during the await.
    for (int edits = -1; edits != blockListEdits_;) {
        edits = blockListEdits_;
        const QString stored = settings_.read(Setting::blockedMen);
        const std::function<IdList()> parse = [stored] { return ProfileSettings::parseBlockList(stored); };
        // The result is reset each round, so an empty stored text leaves an empty set without
        // going to a worker.
        blockList = {};
        if (!stored.isEmpty())
            blockList = co_await offThread(this, parse);
    }
    // Refused entries are logged once, after the final parse.
    settings_.logRefusedEntries(Setting::blockedMen, blockList.refused);
    blocked_ = std::move(blockList.set);
}

QCoro::Task<> ProfileSession::blockListRead()
{
    if (blockListReading_)
        co_await *blockListReading_;
    if (agencyListsReading_)
        co_await *agencyListsReading_;
}

QString ProfileSession::skipReason(const Man &man)
{
    // The first matching reason wins, in this order: block list, agency block, answered today,
    // agency written. An empty result means the man is visited.
    if (blocked_.contains(man.id))
        return QStringLiteral("в чёрном списке");
    if (const QString agencyBlock = agencyBlockReason(man.id); !agencyBlock.isEmpty())
        return agencyBlock;
    if (answeredToday_.contains(man.id))
        return QStringLiteral("сегодня уже получил окончательный ответ");
    return agencyWrittenReason(man.id);
}

void ProfileSession::noteFinalAnswer(const QString &manId, const QString &outcome)
{
    // Men are added only while skipping is on, matching what beginPace loads.
    if (pace_.skipAnswered && isFinalAnswer(outcome))
        answeredToday_.insert(manId);
    noteAgencyWritten(manId, outcome);
}

bool ProfileSession::dailyCapReached()
{
    // Earlier sends plus this run's sends: with a cap of 50, 45 earlier and 5 now make 50, which
    // is not below 50, so the cap is reached.
    if (!dailyCap_ || sentTodayBefore_ + state.sentCount < *dailyCap_)
        return false;
    decideRunEnd(RunEnd::dailyCap);
    writeLog(QStringLiteral("анкета отправила сегодня свой дневной лимит писем (%1).").arg(*dailyCap_), 3);
    // Clearing mailingActive also ends the two pause loops here, which test it.
    state.mailingActive = false;
    return true;
}

QCoro::Task<> ProfileSession::pauseUnlessStopped(int seconds, QString line)
{
    writeLog(line, 3);
    TimeSource &time = context_.time;
    // The deadline is fixed at the start, so waking on runControlChanged does not extend the
    // pause. Each round waits only the time left.
    const auto until = time.now() + std::chrono::seconds(seconds);
    // Never shorter than asked; Stop ends it at once.
    while (state.mailingActive) {
        const auto left = until - time.now();
        if (left.count() <= 0)
            break;
        co_await signalOrTimeout(this, &ProfileSession::runControlChanged, left, this, time);
    }
}

void ProfileSession::pauseRun()
{
    // Does nothing without an active run, or when the run is already paused.
    if (!state.mailingActive || paused_)
        return;
    paused_ = true;
    writeLog(QStringLiteral("рассылка приостановлена"), 3);
    view.showProgress(QStringLiteral("рассылка на паузе"));
    // Wakes pauseUnlessStopped and waitWhilePaused, which both wait on this signal.
    Q_EMIT runControlChanged();
    Q_EMIT statusChanged();
}

void ProfileSession::resumeRun()
{
    if (!paused_)
        return;
    paused_ = false;
    writeLog(QStringLiteral("рассылка продолжена"), 3);
    Q_EMIT runControlChanged();
    Q_EMIT statusChanged();
}

QCoro::Task<> ProfileSession::waitWhilePaused()
{
    if (!paused_)
        co_return;
    TimeSource &time = context_.time;
    const auto heldSince = time.now();
    // The wait also ends when the run stops while paused.
    while (paused_ && state.mailingActive)
        co_await signalOnce(this, &ProfileSession::runControlChanged, this);
    // Each pause adds its length in whole seconds, with the fraction dropped.
    run_.pausedSeconds += int(std::chrono::duration_cast<std::chrono::seconds>(time.now() - heldSince).count());
}

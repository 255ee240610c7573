// The run's pace and choice of men: pauses between attempts and passes, the daily cap, men
// skipped for the day or blocked for good, and pause and resume.

#include "profile_session.h"
#include "velarion.h"

#include "core/signal_wait.h"
#include "history/attempt_outcome.h"
#include "site/off_thread.h"
#include "storage/settings.h"

namespace {

const QString paceMinKey = QStringLiteral("paceMin");
const QString paceMaxKey = QStringLiteral("paceMax");
const QString passPauseKey = QStringLiteral("passPause");
const QString dailyCapKey = QStringLiteral("dailyCap");
const QString skipAnsweredKey = QStringLiteral("skipAnswered");
const QString blockedMenKey = QStringLiteral("blockedMen");
constexpr int longestPauseSeconds = 24 * 3600;

void logDamagedValue(ProfileSession &session, const QString &where, const QString &value)
{
    session.writeLog(QStringLiteral("недопустимое значение ") + where + QStringLiteral(" = \"") + value
                         + QStringLiteral("\", не учитывается"),
                     1);
}

// Letters, digits, "_" and "-", 1 to 64 of them. By hand rather than with a pattern: it runs on
// a worker for a long list.
bool looksLikeManId(QStringView id)
{
    if (id.isEmpty() || id.size() > 64)
        return false;
    for (const QChar c : id) {
        const char16_t u = c.unicode();
        const bool asciiLetterOrDigit = (u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z');
        if (!asciiLetterOrDigit && u != u'_' && u != u'-')
            return false;
    }
    return true;
}

// The stored block list read once: its men in their order, each once, and the entries that are
// no man's ID.
struct BlockList {
    QStringList men;
    QSet<QString> set;
    QStringList damaged;
};

void addOnce(BlockList &list, const QString &id)
{
    const qsizetype before = list.set.size();
    list.set.insert(id);
    if (list.set.size() != before)
        list.men << id;
}

BlockList parseBlockList(const QString &stored)
{
    BlockList list;
    const qsizetype entries = stored.count(u',') + 1;
    list.set.reserve(entries);
    list.men.reserve(entries);
    for (const QStringView entry : QStringView(stored).tokenize(u',', Qt::SkipEmptyParts)) {
        const QStringView id = entry.trimmed();
        if (id.isEmpty())
            continue;
        if (!looksLikeManId(id)) {
            list.damaged << id.toString();
            continue;
        }
        addOnce(list, id.toString());
    }
    return list;
}

// A few lines, each naming its entry; a list that is mostly damage does not flood the log.
void logDamagedEntries(ProfileSession &session, const QString &where, const QStringList &damaged)
{
    constexpr qsizetype named = 10;
    constexpr qsizetype longestShown = 80;
    for (qsizetype i = 0; i < std::min(named, damaged.size()); ++i) {
        const QString &entry = damaged[i];
        const QString shown = entry.size() > longestShown ? entry.first(longestShown) + QStringLiteral("…") : entry;
        session.writeLog(QStringLiteral("недопустимая запись в ") + where + QStringLiteral(": \"") + shown
                             + QStringLiteral("\", не учитывается"),
                         1);
    }
    if (damaged.size() > named)
        session.writeLog(QStringLiteral("и другие недопустимые записи в %1 (всего %2) не учитываются").arg(where).arg(damaged.size()), 1);
}

} // namespace

// A whole number from 0 to max; empty gives fallback, anything else is logged and gives fallback.
int ProfileSession::readWholeSetting(const QString &key, int max, int fallback)
{
    const QString value = app_.settings().readOr(section(), key, QString()).trimmed();
    if (value.isEmpty())
        return fallback;
    bool ok = false;
    const int n = value.toInt(&ok);
    if (ok && n >= 0 && n <= max)
        return n;
    logDamagedValue(*this, section() + u'/' + key, value);
    return fallback;
}

Pace ProfileSession::readPace()
{
    Pace pace;
    pace.pauseMinSeconds = readWholeSetting(paceMinKey, longestPauseSeconds, 0);
    pace.pauseMaxSeconds = readWholeSetting(paceMaxKey, longestPauseSeconds, 0);
    if (pace.pauseMaxSeconds < pace.pauseMinSeconds)
        std::swap(pace.pauseMinSeconds, pace.pauseMaxSeconds);
    pace.passPauseSeconds = readWholeSetting(passPauseKey, longestPauseSeconds, 0);
    pace.skipAnswered = readWholeSetting(skipAnsweredKey, 1, 0) == 1;
    return pace;
}

void ProfileSession::setPaceSetting(const QString &key, const QString &value)
{
    app_.settings().writeSetting(section(), key, value);
}

std::optional<int> ProfileSession::dailyCap()
{
    const int cap = readWholeSetting(dailyCapKey, 1000000, -1);
    return cap >= 0 ? std::optional<int>(cap) : std::nullopt;
}

QString ProfileSession::storedBlockList() const
{
    return app_.settings().readOr(section(), blockedMenKey, QString());
}

QStringList ProfileSession::blockedMen()
{
    const BlockList list = parseBlockList(storedBlockList());
    logDamagedEntries(*this, section() + u'/' + blockedMenKey, list.damaged);
    return list.men;
}

namespace {

void logBlocked(ProfileSession &session, const QString &id)
{
    session.writeLog(QStringLiteral("мужчина ") + id + QStringLiteral(" добавлен в чёрный список"), 1);
}

void logUnblocked(ProfileSession &session, const QString &id)
{
    session.writeLog(QStringLiteral("мужчина ") + id + QStringLiteral(" убран из чёрного списка"), 1);
}

QString checkedManId(const QString &manId)
{
    const QString id = manId.trimmed();
    if (!looksLikeManId(id))
        throw VelarionError(QStringLiteral("не похоже на ID мужчины: \"") + manId + u'"');
    return id;
}

} // namespace

// The stored text is changed only where the man is: other entries, damaged ones included, stay
// as the operator left them.
void ProfileSession::blockMan(const QString &manId)
{
    const QString id = checkedManId(manId);
    const QString stored = storedBlockList();
    for (const QStringView entry : QStringView(stored).tokenize(u',')) {
        if (entry.trimmed() == id)
            return;
    }
    app_.settings().writeSetting(section(), blockedMenKey, stored.trimmed().isEmpty() ? id : stored + u',' + id);
    ++blockListEdits_;
    blocked_.insert(id);  // a run under way skips him from the next man on
    logBlocked(*this, id);
}

void ProfileSession::unblockMan(const QString &manId)
{
    const QString id = manId.trimmed();
    const QString stored = storedBlockList();
    QString kept;
    kept.reserve(stored.size());
    bool found = false;
    for (const QStringView entry : QStringView(stored).tokenize(u',', Qt::SkipEmptyParts)) {
        if (entry.trimmed() == id) {
            found = true;
        } else {
            if (!kept.isEmpty())
                kept += u',';
            kept += entry;
        }
    }
    if (!found)
        return;
    app_.settings().writeSetting(section(), blockedMenKey, kept);
    ++blockListEdits_;
    blocked_.remove(id);
    logUnblocked(*this, id);
}

void ProfileSession::setBlockedMen(const QStringList &manIds)
{
    BlockList wanted;
    for (const QString &manId : manIds)
        addOnce(wanted, checkedManId(manId));
    const BlockList stored = parseBlockList(storedBlockList());
    if (wanted.men == stored.men)
        return;
    app_.settings().writeSetting(section(), blockedMenKey, wanted.men.join(u','));
    ++blockListEdits_;
    blocked_ = wanted.set;
    for (const QString &id : std::as_const(stored.men)) {
        if (!wanted.set.contains(id))
            logUnblocked(*this, id);
    }
    for (const QString &id : std::as_const(wanted.men)) {
        if (!stored.set.contains(id))
            logBlocked(*this, id);
    }
}

namespace {

const QString windowStartKey = QStringLiteral("windowStart");
const QString windowStopKey = QStringLiteral("windowStop");

std::optional<QTime> timeOfDay(const QString &text)
{
    const QTime t = QTime::fromString(text.trimmed(), QStringLiteral("HH:mm"));
    return t.isValid() ? std::optional<QTime>(t) : std::nullopt;
}

} // namespace

ProfileSession::DailyWindow ProfileSession::readDailyWindow()
{
    DailyWindow window;
    for (const auto &[key, time] : {std::pair{windowStartKey, &window.start}, std::pair{windowStopKey, &window.stop}}) {
        const QString value = app_.settings().readOr(section(), key, QString()).trimmed();
        *time = timeOfDay(value);
        if (!value.isEmpty() && !*time)
            logDamagedValue(*this, section() + u'/' + key, value);
    }
    return window;
}

void ProfileSession::setDailyWindow(const QString &start, const QString &stop)
{
    for (const QString &time : {start, stop}) {
        if (!time.isEmpty() && !timeOfDay(time))
            throw VelarionError(QStringLiteral("время должно быть ЧЧ:ММ: \"") + time + u'"');
    }
    const DailyWindow window{timeOfDay(start), timeOfDay(stop)};
    if (window.start && window.start == window.stop)
        throw VelarionError(QStringLiteral("начало и конец окна совпадают (") + start.trimmed() + QStringLiteral("): рассылка в нём никогда не начнётся"));
    app_.settings().writeSetting(section(), windowStartKey, start.trimmed());
    app_.settings().writeSetting(section(), windowStopKey, stop.trimmed());
    window_ = window;
    if (window.crossesMidnight())
        writeLog(QStringLiteral("окно рассылки переходит через полночь: с ") + start.trimmed() + QStringLiteral(" до ") + stop.trimmed()
                     + QStringLiteral(" следующего дня"),
                 1);
}

void ProfileSession::checkDailyWindow()
{
    if (closing_)
        return;
    const WindowPlace place = placeInWindow(window_, app_.clock());
    if (window_.start && place.inside() && windowStartedOn_ != place.openedOn) {
        windowStartedOn_ = place.openedOn;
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
    if (place.stoppedOn.isValid() && windowStoppedOn_ != place.stoppedOn && state.mailingActive) {
        windowStoppedOn_ = place.stoppedOn;
        writeLog(QStringLiteral("конец рассылки по расписанию"), 3);
        startOrStopRun();  // as at a Stop press
    }
}

QCoro::Task<> ProfileSession::beginPace()
{
    pace_ = readPace();
    paused_ = false;
    run_.pausedSeconds = 0;
    // A long list is parsed on a worker while the first search goes to the site; the first man
    // is visited only once it is read (blockListRead).
    if (blockListReading_)
        co_await *blockListReading_;
    blockListReading_.emplace(readBlockList());
    const QDate today = app_.clock().date();
    answeredToday_.clear();
    if (pace_.skipAnswered && app_.history())
        answeredToday_ = co_await app_.history()->menAnsweredFinally(today, profileId());
    dailyCap_ = dailyCap();
    sentTodayBefore_ = 0;
    if (dailyCap_ && app_.history()) {
        // An answer a kill cut off counts: the site most likely took that mail.
        const DayTotals totals = co_await app_.history()->dayTotals(today, profileId());
        sentTodayBefore_ = totals.sent + totals.interrupted;
    }
}

QCoro::Task<> ProfileSession::readBlockList()
{
    // One changed meanwhile (a block, an unblock) is parsed again.
    BlockList blockList;
    for (int edits = -1; edits != blockListEdits_;) {
        edits = blockListEdits_;
        const QString stored = storedBlockList();
        const std::function<BlockList()> parse = [stored] { return parseBlockList(stored); };
        blockList = {};
        if (!stored.isEmpty())
            blockList = co_await offThread(this, parse);
    }
    logDamagedEntries(*this, section() + u'/' + blockedMenKey, blockList.damaged);
    blocked_ = std::move(blockList.set);
}

QCoro::Task<> ProfileSession::blockListRead()
{
    if (blockListReading_)
        co_await *blockListReading_;
}

QString ProfileSession::skipReason(const Man &man)
{
    if (blocked_.contains(man.id))
        return QStringLiteral("в чёрном списке");
    if (answeredToday_.contains(man.id))
        return QStringLiteral("сегодня уже получил окончательный ответ");
    return QString();
}

void ProfileSession::noteFinalAnswer(const QString &manId, const QString &outcome)
{
    if (pace_.skipAnswered && isFinalAnswer(outcome))
        answeredToday_.insert(manId);
}

bool ProfileSession::dailyCapReached()
{
    if (!dailyCap_ || sentTodayBefore_ + state.sentCount < *dailyCap_)
        return false;
    decideRunEnd(RunEnd::dailyCap);
    writeLog(QStringLiteral("анкета отправила сегодня свой дневной лимит писем (%1).").arg(*dailyCap_), 3);
    state.mailingActive = false;
    return true;
}

QCoro::Task<> ProfileSession::pauseUnlessStopped(int seconds, QString line)
{
    writeLog(line, 3);
    TimeSource &time = app_.timeSource();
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
    if (!state.mailingActive || paused_)
        return;
    paused_ = true;
    writeLog(QStringLiteral("рассылка приостановлена"), 3);
    view.showProgress(QStringLiteral("рассылка на паузе"));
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
    TimeSource &time = app_.timeSource();
    const auto heldSince = time.now();
    while (paused_ && state.mailingActive)
        co_await signalOnce(this, &ProfileSession::runControlChanged, this);
    run_.pausedSeconds += int(std::chrono::duration_cast<std::chrono::seconds>(time.now() - heldSince).count());
}

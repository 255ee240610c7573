// The run's pace and choice of men: pauses between attempts and passes, the daily cap, men
// skipped for the day or blocked for good, and pause and resume.

#include "profile_session.h"
#include "velarion.h"

#include "core/signal_wait.h"
#include "storage/settings.h"

#include <QRegularExpression>

namespace {

const QString paceMinKey = QStringLiteral("paceMin");
const QString paceMaxKey = QStringLiteral("paceMax");
const QString passPauseKey = QStringLiteral("passPause");
const QString dailyCapKey = QStringLiteral("dailyCap");
const QString skipAnsweredKey = QStringLiteral("skipAnswered");
const QString blockedMenKey = QStringLiteral("blockedMen");
constexpr int longestPauseSeconds = 24 * 3600;

bool looksLikeManId(const QString &id)
{
    static const QRegularExpression manId(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    return manId.match(id).hasMatch();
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
    writeLog(QStringLiteral("недопустимое значение ") + section() + u'/' + key + QStringLiteral(" = \"") + value
                 + QStringLiteral("\", не учитывается"),
             1);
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

QStringList ProfileSession::blockedMen()
{
    QStringList men;
    const QStringList stored = app_.settings().readOr(section(), blockedMenKey, QString()).split(u',', Qt::SkipEmptyParts);
    for (const QString &entry : stored) {
        const QString id = entry.trimmed();
        if (looksLikeManId(id) && !men.contains(id))
            men.append(id);
    }
    return men;
}

void ProfileSession::blockMan(const QString &manId)
{
    const QString id = manId.trimmed();
    if (!looksLikeManId(id))
        throw VelarionError(QStringLiteral("не похоже на ID мужчины: \"") + manId + u'"');
    QStringList men = blockedMen();
    if (men.contains(id))
        return;
    men.append(id);
    app_.settings().writeSetting(section(), blockedMenKey, men.join(u','));
    blocked_.insert(id);  // a run under way skips him from the next man on
    writeLog(QStringLiteral("мужчина ") + id + QStringLiteral(" добавлен в чёрный список"), 1);
}

void ProfileSession::unblockMan(const QString &manId)
{
    const QString id = manId.trimmed();
    QStringList men = blockedMen();
    if (!men.removeAll(id))
        return;
    app_.settings().writeSetting(section(), blockedMenKey, men.join(u','));
    blocked_.remove(id);
    writeLog(QStringLiteral("мужчина ") + id + QStringLiteral(" убран из чёрного списка"), 1);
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
            writeLog(QStringLiteral("недопустимое значение ") + section() + u'/' + key + QStringLiteral(" = \"") + value
                         + QStringLiteral("\", не учитывается"),
                     1);
    }
    return window;
}

void ProfileSession::setDailyWindow(const QString &start, const QString &stop)
{
    for (const QString &time : {start, stop}) {
        if (!time.isEmpty() && !timeOfDay(time))
            throw VelarionError(QStringLiteral("время должно быть ЧЧ:ММ: \"") + time + u'"');
    }
    app_.settings().writeSetting(section(), windowStartKey, start.trimmed());
    app_.settings().writeSetting(section(), windowStopKey, stop.trimmed());
    window_ = {timeOfDay(start), timeOfDay(stop)};
}

void ProfileSession::checkDailyWindow()
{
    if (closing_)
        return;
    const DailyWindow &window = window_;
    if (!window.start && !window.stop)
        return;
    const QDateTime now = app_.clock();
    const QDate today = now.date();
    const bool pastStop = window.stop && now.time() >= *window.stop;
    if (window.start && now.time() >= *window.start && !pastStop && windowStartedOn_ != today) {
        windowStartedOn_ = today;
        if (state.mailingActive || runInProgress())
            return;
        if (computeRefresh().startEnabled) {
            writeLog(QStringLiteral("начало рассылки по расписанию"), 3);
            Button1Click();
        } else if (!state.loggedIn || !state.templatesRequested) {
            const QString text = QStringLiteral("Пора начинать рассылку, введите код с картинки");
            writeLog(text, 3);
            Edit1Change();  // a fresh captcha for the login
            Q_EMIT notice(text);
        }
    }
    if (pastStop && windowStoppedOn_ != today && state.mailingActive) {
        windowStoppedOn_ = today;
        writeLog(QStringLiteral("конец рассылки по расписанию"), 3);
        Button1Click();  // as at a Stop press
    }
}

QCoro::Task<> ProfileSession::beginPace()
{
    pace_ = readPace();
    paused_ = false;
    run_.pausedSeconds = 0;
    const QStringList blocked = blockedMen();
    blocked_ = QSet<QString>(blocked.cbegin(), blocked.cend());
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

QString ProfileSession::skipReason(const Man &man)
{
    if (blocked_.contains(man.id))
        return QStringLiteral("в чёрном списке");
    if (answeredToday_.contains(man.id))
        return QStringLiteral("сегодня уже получил окончательный ответ");
    return QString();
}

void ProfileSession::noteFinalAnswer(const QString &manId, int code)
{
    // Sent, his daily limit, already sent, receiving refused: nothing more to try today.
    if (pace_.skipAnswered && (code == 0 || code == 1 || code == 4 || code == 5 || code == 7))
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
        co_await signalOrTimeout(this, &ProfileSession::runControlChanged, std::chrono::milliseconds(-1), this, time);
    run_.pausedSeconds += int(std::chrono::duration_cast<std::chrono::seconds>(time.now() - heldSince).count());
}

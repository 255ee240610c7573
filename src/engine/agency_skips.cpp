// The agency's lists in a profile's run: men blocked for the whole agency, and men the agency
// already wrote today, both read from the agency's server at the run's start and every few
// minutes while it goes, and skipped as the profile's own block list skips a man.

#include "profile_session.h"

#include "history/attempt_outcome.h"
#include "history/history.h"

#include <QPointer>
#include <algorithm>

using namespace std::chrono_literals;

namespace {

// The name under which tasks_ starts each periodic reading from refreshAgencyLists.
const QString refreshTask = QStringLiteral("agency-lists");
constexpr std::chrono::milliseconds refreshInterval = 3min;
// The run's first man waits this long at most for the server; then the copy of the block list
// counts until the next reading.
constexpr std::chrono::milliseconds readWait = 5s;
// A block typed by the operator waits for the server this long: one statement's bound and more.
constexpr std::chrono::milliseconds changeWait = 20s;

} // namespace

QString agencyListTime(const QDateTime &utc)
{
    // Shows a UTC time in local time to the minute, day first, for the log and the block origin.
    return utc.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm"));
}

QString agencyBlockOrigin(const AgencyBlock &block)
{
    QString text = QStringLiteral("машина «") + block.blockedBy + QStringLiteral("», анкета ") + block.profile;
    // A block without a valid time, such as the one changeAgencyBlock sends, ends at the profile
    // id.
    if (block.at.isValid())
        text += QStringLiteral(", ") + agencyListTime(block.at);
    return text;
}

bool ProfileSession::agencyServerSet() const
{
    // Needs a history, a set agencyServerSet callback, and that callback returning true.
    return context_.history() && context_.agencyServerSet && context_.agencyServerSet();
}

QString ProfileSession::agencyBlocksCopy() const
{
    return context_.programDir + QStringLiteral("agency-blocks.json");
}

void ProfileSession::beginAgencyLists()
{
    // The first reading starts even without a server, so the list is cleared in that case. The
    // task is kept in agencyListsReading_.
    agencyListsReading_.emplace(readAgencyLists());
    if (!agencyServerSet())
        return;
    // One timer is created on first use, parented to the session, and each later call restarts it
    // to repeat every 3 minutes.
    if (!agencyListsTimer_) {
        agencyListsTimer_ = new SourceTimer(context_.time, this);
        agencyListsTimer_->setInterval(int(refreshInterval.count()));
        connect(agencyListsTimer_, &SourceTimer::timeout, this, &ProfileSession::refreshAgencyLists);
    }
    agencyListsTimer_->start();
}

void ProfileSession::refreshAgencyLists()
{
    // The timer stops itself once mailing ends or the session closes, so a stopped run starts no
    // further readings.
    if (!state.mailingActive || closing_) {
        agencyListsTimer_->stop();
        return;
    }
    tasks_.start(refreshTask, [this] { return readAgencyLists(); });  // one still reading is left to end
}

QCoro::Task<> ProfileSession::readAgencyLists()
{
    if (!agencyServerSet()) {
        agencyBlocked_.clear();
        agencyWritten_.clear();
        if (pace_.skipAgencyWritten)
            writeLog(QStringLiteral("пропуск мужчин, которым агентство уже писало сегодня, не действует: сервер агентства не задан"), 1);
        co_return;
    }
    History *history = context_.history();
    // self is checked after each await; if the session was destroyed while waiting, nothing of it
    // is touched.
    const QPointer<ProfileSession> self(this);
    // The setting and the time are taken before the first await, so one reading uses one date even
    // if it waits across midnight.
    const bool skipWritten = pace_.skipAgencyWritten;
    const QDateTime now = context_.clock();
    const AgencyBlocksReading blocks = co_await history->agencyBlocks(agencyBlocksCopy(), now.toUTC(), readWait);
    if (!self)
        co_return;
    applyAgencyBlocks(blocks.blocks);
    QStringList problems;
    // A problem together with fromServer means the server's list arrived but its copy failed to
    // save; any other problem means the saved copy is in use.
    if (!blocks.problem.isEmpty() && blocks.fromServer)
        problems << QStringLiteral("копия чёрного списка агентства не сохранена: ") + blocks.problem;
    else if (!blocks.problem.isEmpty())
        problems << QStringLiteral("чёрный список агентства не прочитан с сервера, действует копия")
                        + (blocks.copySaved.isValid() ? QStringLiteral(" от ") + agencyListTime(blocks.copySaved) : QString())
                        + QStringLiteral(" (мужчин: %1): ").arg(blocks.blocks.size()) + blocks.problem;
    // On a new day the list starts empty before merging, so a failed reading on that day leaves it
    // empty.
    if (agencyWrittenDay_ != now.date()) {
        agencyWritten_.clear();
        agencyWrittenDay_ = now.date();
    }
    if (skipWritten) {
        QString failure;
        QList<AgencyWritten> written;
        try {
            // Only VelarionError becomes a logged problem; any other exception leaves the
            // coroutine.
            written = co_await history->agencyWrittenOn(now.date(), readWait);
        } catch (const VelarionError &e) {
            failure = e.message();
        }
        if (!self)
            co_return;
        // What was read earlier today stays true: a server away keeps it.
        for (const AgencyWritten &w : std::as_const(written))
            agencyWritten_.insert(w.man, w);
        if (!failure.isEmpty())
            problems << QStringLiteral("не прочитано с сервера агентства, кому агентство уже писало сегодня: ") + failure;
    } else {
        agencyWritten_.clear();
    }
    // An empty join means no problem, which logAgencyListsProblem reports as recovery if a problem
    // was logged before.
    logAgencyListsProblem(problems.join(QStringLiteral("; ")));
}

QList<AgencyBlock> ProfileSession::agencyBlocks() const
{
    QList<AgencyBlock> blocks = agencyBlocked_.values();
    // Sorted by man id, so the display order does not depend on the order of values().
    std::sort(blocks.begin(), blocks.end(), [](const AgencyBlock &a, const AgencyBlock &b) { return a.man < b.man; });
    return blocks;
}

void ProfileSession::applyAgencyBlocks(const QList<AgencyBlock> &blocks)
{
    agencyBlocked_.clear();
    for (const AgencyBlock &b : blocks)
        agencyBlocked_.insert(b.man, b);
}

// Told once while it lasts, and once more when the server reads again.
void ProfileSession::logAgencyListsProblem(const QString &problem)
{
    // The same text as last time logs nothing, so a server that stays away is reported once. A
    // problem followed by an empty text logs the recovery line.
    if (problem == agencyListsProblem_)
        return;
    if (!problem.isEmpty())
        writeLog(problem, 1);
    else
        writeLog(QStringLiteral("списки агентства снова прочитаны с сервера"), 1);
    agencyListsProblem_ = problem;
}

QString ProfileSession::agencyBlockReason(const QString &manId) const
{
    const auto found = agencyBlocked_.constFind(manId);
    if (found == agencyBlocked_.cend())
        return {};
    return QStringLiteral("в чёрном списке агентства (") + agencyBlockOrigin(*found) + u')';
}

QString ProfileSession::agencyWrittenReason(const QString &manId) const
{
    // Empty when the skip is off. A man recorded through a daily-limit answer gets a different
    // reason from one who was sent a letter.
    if (!pace_.skipAgencyWritten)
        return {};
    const auto found = agencyWritten_.constFind(manId);
    if (found == agencyWritten_.cend())
        return {};
    if (found->dailyLimit)
        return QStringLiteral("сегодня уже получил максимум писем (ответ сайта анкете ") + found->profile + u')';
    return QStringLiteral("сегодня уже получил письмо агентства (анкета ") + found->profile + u')';
}

void ProfileSession::noteAgencyWritten(const QString &manId, const QString &outcome)
{
    // Only once the server's list was asked for: without a server the skip does nothing.
    if (pace_.skipAgencyWritten && agencyWrittenDay_.isValid()
        && (outcome == Outcome::sent || outcome == Outcome::manDailyLimit))
        agencyWritten_.insert(manId, AgencyWritten{manId, profileId(), outcome == Outcome::manDailyLimit});
}

QCoro::Task<> ProfileSession::blockManForAgency(QString manId)
{
    // Blocking checks the id through checkedManId, while unblocking only trims it, so an id
    // already in the list can always be named for removal.
    co_await changeAgencyBlock(checkedManId(manId), true);
}

QCoro::Task<> ProfileSession::unblockManForAgency(QString manId)
{
    co_await changeAgencyBlock(manId.trimmed(), false);
}

QCoro::Task<> ProfileSession::changeAgencyBlock(QString manId, bool blocked)
{
    const QString notDone = QStringLiteral("Мужчина ") + manId
                            + (blocked ? QStringLiteral(" не добавлен в чёрный список агентства: ")
                                       : QStringLiteral(" не убран из чёрного списка агентства: "));
    // Throws before any request when no server is set, because the agency list lives only on the
    // server.
    if (!agencyServerSet())
        throw VelarionError(notDone + QStringLiteral("сервер агентства не задан, а список агентства хранится на нём. "
                                                     "Чёрный список этой анкеты работает и без сервера."));
    const QPointer<ProfileSession> self(this);
    const AgencyBlock block{manId, context_.machineName ? context_.machineName() : QString(), profileId(), {}};
    AgencyBlocksReading done;
    QString failure;
    try {
        // Waits up to 20 s. Only VelarionError is turned into the "not done" message below.
        done = co_await context_.history()->changeAgencyBlocks(block, blocked, agencyBlocksCopy(),
                                                                context_.clock().toUTC(), changeWait);
    } catch (const VelarionError &e) {
        failure = e.message();
    }
    if (!self)
        co_return;
    // Rethrown only after the self check, so a destroyed session raises nothing.
    if (!failure.isEmpty())
        throw VelarionError(notDone + QStringLiteral("сервер агентства не ответил или отказал (") + failure
                            + QStringLiteral("). Попробуйте снова, когда он будет на связи."));
    // The server's answer replaces the local set, so other machines' blocks arrive here as well.
    applyAgencyBlocks(done.blocks);
    if (!done.problem.isEmpty())
        writeLog(QStringLiteral("копия чёрного списка агентства не сохранена: ") + done.problem, 1);
    // When blocking changes nothing because the man is already listed, the log names the existing
    // block's origin instead.
    if (done.changed)
        writeLog(QStringLiteral("мужчина ") + manId
                     + (blocked ? QStringLiteral(" добавлен в чёрный список агентства")
                                : QStringLiteral(" убран из чёрного списка агентства")),
                 1);
    else if (blocked && agencyBlocked_.contains(manId))
        writeLog(QStringLiteral("мужчина ") + manId + QStringLiteral(" уже в чёрном списке агентства (")
                     + agencyBlockOrigin(agencyBlocked_.value(manId)) + u')',
                 1);
}

QCoro::Task<AgencyBlocksReading> ProfileSession::readAgencyBlocks()
{
    // Without a server it returns an empty reading and leaves the set untouched, unlike
    // readAgencyLists, which clears it.
    if (!agencyServerSet())
        co_return AgencyBlocksReading{};
    const QPointer<ProfileSession> self(this);
    AgencyBlocksReading reading =
        co_await context_.history()->agencyBlocks(agencyBlocksCopy(), context_.clock().toUTC(), readWait);
    // The reading is returned even when the session is gone, but it is applied only while the
    // session exists.
    if (self)
        applyAgencyBlocks(reading.blocks);
    co_return reading;
}

// The virtual time tests advance, and the waits built on a time source: pauses, signal waits
// (with and without a time-out), the repeating timer and the task runner's bounded wait.

#include "core/pause.h"
#include "core/signal_wait.h"
#include "core/time_source.h"
#include "engine/task_runner.h"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

using namespace std::chrono_literals;

namespace {

// Lets everything the event loop holds run, without waiting for any time to pass.
void turnEventLoop()
{
    // Several passes give events posted while an earlier pass ran a turn as well; nothing here
    // waits for time, so only work that is already due can run.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// One recorded call: the name it was scheduled under and the virtual time at which it actually
// ran.
struct Fired {
    QString name;
    std::chrono::milliseconds at;
};

// Equality on both fields lets EXPECT_EQ compare whole vectors of recorded calls.
bool operator==(const Fired &a, const Fired &b)
{
    return a.name == b.name && a.at == b.at;
}

// gtest uses PrintTo to show a Fired in a failure message, as name@milliseconds, e.g. a@100.
void PrintTo(const Fired &f, std::ostream *out)
{
    *out << f.name.toStdString() << '@' << f.at.count();
}

// Each test gets a fresh virtual clock; the expected times below assume it starts at 0ms and moves
// only through advance.
struct VirtualTimeTest : ::testing::Test {
    VirtualTime time;
    QObject owner;
    std::vector<Fired> fired;

    // The recorded time is read from now() when the call runs, not when it is made; by falls back
    // to the fixture's owner, so a test can pass an owner it later deletes.
    void schedule(const QString &name, std::chrono::milliseconds delay, QObject *by = nullptr)
    {
        time.callAfter(by ? by : &owner, delay, [this, name] { fired.push_back({name, time.now()}); });
    }
};

// Calls made out of order with due times 300, 100, 200, 200 are expected sorted by due time, ties
// in the order made, with now() at the full 1000ms afterwards and nothing left pending.
TEST_F(VirtualTimeTest, CallsComeInOrderOfDueTimeEachAtItsTime)
{
    schedule(QStringLiteral("c"), 300ms);
    schedule(QStringLiteral("a"), 100ms);
    schedule(QStringLiteral("b1"), 200ms);
    schedule(QStringLiteral("b2"), 200ms);  // due with b1, made after it
    time.advance(1000ms);
    EXPECT_EQ(fired, (std::vector<Fired>{{QStringLiteral("a"), 100ms},
                                         {QStringLiteral("b1"), 200ms},
                                         {QStringLiteral("b2"), 200ms},
                                         {QStringLiteral("c"), 300ms}}));
    EXPECT_EQ(time.now(), 1000ms);
    EXPECT_EQ(time.pending(), 0);
}

// The boundary: at 4999ms nothing has run, the 1ms step reaching exactly 5000ms runs it, and a
// further advance must not run it again.
TEST_F(VirtualTimeTest, NothingIsCalledBeforeItsTime)
{
    schedule(QStringLiteral("a"), 5000ms);
    time.advance(4999ms);
    EXPECT_TRUE(fired.empty());
    time.advance(1ms);
    EXPECT_EQ(fired, (std::vector<Fired>{{QStringLiteral("a"), 5000ms}}));
    time.advance(10000ms);
    EXPECT_EQ(fired.size(), 1u);  // once only
}

// The owner is deleted before the due time, so its call is expected to be dropped while the call
// owned by the fixture still runs.
TEST_F(VirtualTimeTest, ACallWhoseOwnerIsGoneNeverComes)
{
    auto *gone = new QObject;
    schedule(QStringLiteral("gone"), 100ms, gone);
    schedule(QStringLiteral("kept"), 200ms);
    delete gone;
    time.advance(1000ms);
    EXPECT_EQ(fired, (std::vector<Fired>{{QStringLiteral("kept"), 200ms}}));
}

// A call made inside a call at 100ms: 100 + 50 = 150 falls inside the 500ms span and before
// "later" at 200, so it runs in the same advance; 100 + 900 = 1000 lies past 500 and waits for the
// second advance.
TEST_F(VirtualTimeTest, CallsMadeByCallsComeWithinTheSameAdvance)
{
    time.callAfter(&owner, 100ms, [this] {
        fired.push_back({QStringLiteral("first"), time.now()});
        schedule(QStringLiteral("within"), 50ms);   // due at 150, before "later"
        schedule(QStringLiteral("beyond"), 900ms);  // due at 1000, after the span
    });
    schedule(QStringLiteral("later"), 200ms);
    time.advance(500ms);
    EXPECT_EQ(fired, (std::vector<Fired>{{QStringLiteral("first"), 100ms},
                                         {QStringLiteral("within"), 150ms},
                                         {QStringLiteral("later"), 200ms}}));
    time.advance(500ms);
    EXPECT_EQ(fired.back(), (Fired{QStringLiteral("beyond"), 1000ms}));
}

// The flag is set only after pauseResponsive returns, so it shows whether the pause has ended.
QCoro::Task<> pauseThenMark(TimeSource &time, QObject *owner, std::chrono::milliseconds duration, bool *resumed)
{
    co_await pauseResponsive(time, owner, duration);
    *resumed = true;
}

TEST(PauseOnVirtualTime, ReturnsOnceTheWholeDurationHasPassed)
{
    VirtualTime time;
    QObject owner;
    bool resumed = false;
    // QCoro tasks start eagerly, so the pause is already waiting on the source when this returns.
    auto pause = pauseThenMark(time, &owner, 5000ms, &resumed);
    time.advance(4999ms);
    // A resumption that was merely queued would run here, so resumed staying false proves the
    // pause still waits at 4999ms.
    turnEventLoop();
    EXPECT_FALSE(resumed);
    time.advance(1ms);
    // waitFor drives the event loop until the task has finished.
    QCoro::waitFor(std::move(pause));
    EXPECT_TRUE(resumed);
    EXPECT_EQ(time.now(), 5000ms);
}

// Real timers may fire a little early (Qt's coarse ones by up to 5 %); this source's fire at nine
// tenths of their delay.
class EarlyTimers final : public TimeSource {
public:
    std::chrono::milliseconds now() const override { return time.now(); }
    void callAfter(QObject *owner, std::chrono::milliseconds delay, std::function<void()> onDue) override
    {
        // Delays scaled to nine tenths in integer milliseconds: a 1000ms delay fires at 900ms.
        time.callAfter(owner, delay * 9 / 10, std::move(onDue));
    }

    VirtualTime time;
};

// Every timer here fires at 90 % of its delay; a pause that ended on its first timer would resume
// at 900ms and fail, so it is expected still to wait at 999ms and end only at 1000ms.
TEST(PauseOnVirtualTime, TimersThatFireEarlyNeverEndItEarly)
{
    EarlyTimers early;
    QObject owner;
    bool resumed = false;
    auto pause = pauseThenMark(early, &owner, 1000ms, &resumed);
    early.time.advance(999ms);
    turnEventLoop();
    EXPECT_FALSE(resumed);
    early.time.advance(1ms);
    QCoro::waitFor(std::move(pause));
    EXPECT_TRUE(resumed);
}

// The owner is deleted while the pause waits; even past the due time and after a turn of the event
// loop, the flag must stay false.
TEST(PauseOnVirtualTime, NeverResumesOnceItsOwnerIsGone)
{
    VirtualTime time;
    bool resumed = false;
    auto *owner = new QObject;
    pauseThenMark(time, owner, 100ms, &resumed);
    delete owner;
    time.advance(1000ms);
    turnEventLoop();
    EXPECT_FALSE(resumed);
}

// With a zero duration the pause finishes before pauseThenMark returns and leaves no call pending
// on the source.
TEST(PauseOnVirtualTime, AZeroPauseReturnsAtOnce)
{
    VirtualTime time;
    QObject owner;
    bool resumed = false;
    pauseThenMark(time, &owner, 0ms, &resumed);
    EXPECT_TRUE(resumed);
    EXPECT_EQ(time.pending(), 0);
}

// The optional stays empty while waiting; the tests expect true when objectNameChanged came first
// and false when the time-out did.
QCoro::Task<> waitForRename(QObject *object, TimeSource &time, std::chrono::milliseconds timeout, std::optional<bool> *result)
{
    *result = co_await signalOrTimeout(object, &QObject::objectNameChanged, timeout, nullptr, time);
}

TEST(SignalWaitOnVirtualTime, TimesOutOnlyWhenTheTimeHasPassed)
{
    VirtualTime time;
    QObject sender;
    std::optional<bool> result;
    auto wait = waitForRename(&sender, time, 60000ms, &result);
    time.advance(59999ms);
    turnEventLoop();
    // EXPECT_FALSE on an optional checks that it is still empty, not that it holds false.
    EXPECT_FALSE(result);
    time.advance(1ms);
    QCoro::waitFor(std::move(wait));
    // It holds false now: the full 60000ms passed without the signal.
    EXPECT_EQ(result, false);
}

TEST(SignalWaitOnVirtualTime, TheSignalBeforeTheTimeOutIsReceived)
{
    VirtualTime time;
    QObject sender;
    std::optional<bool> result;
    auto wait = waitForRename(&sender, time, 1000ms, &result);
    // setObjectName with a new name emits objectNameChanged at once, well before the 1000ms
    // time-out.
    sender.setObjectName(QStringLiteral("renamed"));
    time.advance(5000ms);  // the time-out comes after the signal: it changes nothing
    QCoro::waitFor(std::move(wait));
    EXPECT_EQ(result, true);
}

// A renamed object is the signal these tests emit at will.
QCoro::Task<bool> waitForAnyRename(QObject *object)
{
    // The tests below expect true on an emission and false when the sender is destroyed first.
    co_return co_await signalOnce(object, &QObject::objectNameChanged);
}

// Deleting the sender before any emission must end the wait with false rather than leave it
// hanging.
TEST(SignalWait, EndsAsNotReceivedWhenTheSenderIsDestroyed)
{
    auto *sender = new QObject;
    auto wait = waitForAnyRename(sender);
    delete sender;
    EXPECT_FALSE(QCoro::waitFor(std::move(wait)));
}

// Two emissions before the task is awaited still give one result, true.
TEST(SignalWait, ResumesOnceForTwoQuickEmissions)
{
    QObject sender;
    auto wait = waitForAnyRename(&sender);
    sender.setObjectName(QStringLiteral("a"));
    sender.setObjectName(QStringLiteral("b"));
    EXPECT_TRUE(QCoro::waitFor(std::move(wait)));
}

// Interval 1000ms over 3500ms gives ticks at 1000, 2000 and 3000, so three; after stop, 5000ms
// more adds none.
TEST(SourceTimer, FiresEveryIntervalWhileActive)
{
    VirtualTime time;
    SourceTimer timer(time);
    timer.setInterval(1000);
    int ticks = 0;
    QObject::connect(&timer, &SourceTimer::timeout, [&ticks] { ++ticks; });
    EXPECT_FALSE(timer.isActive());
    timer.start();
    EXPECT_TRUE(timer.isActive());
    time.advance(3500ms);
    EXPECT_EQ(ticks, 3);
    timer.stop();
    EXPECT_FALSE(timer.isActive());
    time.advance(5000ms);
    EXPECT_EQ(ticks, 3);
}

// Restarting at 900ms moves the next tick to 900 + 1000 = 1900: none by 1800ms, one at 1900ms.
TEST(SourceTimer, StartingAgainBeginsAFreshInterval)
{
    VirtualTime time;
    SourceTimer timer(time);
    int ticks = 0;
    QObject::connect(&timer, &SourceTimer::timeout, [&ticks] { ++ticks; });
    timer.start(1000);
    time.advance(900ms);
    timer.start();  // as QTimer: a running timer starts anew
    time.advance(900ms);
    EXPECT_EQ(ticks, 0);
    time.advance(100ms);
    EXPECT_EQ(ticks, 1);
}

// The handler stops the timer from inside its own timeout; over 10000ms only the tick at 1000ms
// comes.
TEST(SourceTimer, AHandlerThatStopsTheTimerEndsTheRepetition)
{
    VirtualTime time;
    SourceTimer timer(time);
    int ticks = 0;
    QObject::connect(&timer, &SourceTimer::timeout, [&] {
        ++ticks;
        timer.stop();  // as the captcha timer's handler does
    });
    timer.start(1000);
    time.advance(10000ms);
    EXPECT_EQ(ticks, 1);
    EXPECT_FALSE(timer.isActive());
}

// On real time the loop blocks in processEvents until the handler stops the timer at the second
// 10ms tick.
TEST(SourceTimer, OnRealTimeFiresAndRepeats)
{
    SourceTimer timer(realTime());
    int ticks = 0;
    QObject::connect(&timer, &SourceTimer::timeout, [&] {
        if (++ticks == 2)
            timer.stop();
    });
    timer.start(10);
    while (timer.isActive())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    EXPECT_EQ(ticks, 2);
}

// A task that stays running until release is renamed, giving the runner a task that will not end
// by itself.
QCoro::Task<> untilRenamed(QObject *release, TaskRunner *runner)
{
    co_await signalOnce(release, &QObject::objectNameChanged, runner);
}

// The tests expect false from waitAll when its bound passes before every task has ended.
QCoro::Task<> waitAllInto(TaskRunner &runner, std::chrono::milliseconds bound, std::optional<bool> *result)
{
    *result = co_await runner.waitAll(bound);
}

TEST(TaskRunnerOnVirtualTime, TheBoundedWaitEndsAtItsBound)
{
    VirtualTime time;
    // Errors are ignored here; the runner's bound is measured on the virtual time.
    TaskRunner runner([](const QString &, const std::exception &) {}, time);
    QObject release;
    ASSERT_TRUE(runner.start(QStringLiteral("stuck"), [&] { return untilRenamed(&release, &runner); }));
    std::optional<bool> ended;
    auto wait = waitAllInto(runner, 5000ms, &ended);
    time.advance(4999ms);
    turnEventLoop();
    EXPECT_FALSE(ended);
    time.advance(1ms);
    QCoro::waitFor(std::move(wait));
    // False: the 5000ms bound ended the wait while "stuck" was still running.
    EXPECT_EQ(ended, false);
    // Renaming releases the stuck task, and waiting for it lets it end before runner and release
    // go out of scope.
    release.setObjectName(QStringLiteral("released"));
    QCoro::waitFor(runner.waitFor(QStringLiteral("stuck")));
}

} // namespace

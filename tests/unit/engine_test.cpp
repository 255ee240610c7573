// The engine's own machinery: the task runner, start-up with damaged settings.

#include "core/errors.h"
#include "core/signal_wait.h"
#include "engine/task_runner.h"
#include "engine/velarion.h"
#include "fake_view.h"
#include "site/site_connection.h"
#include "history/history_store.h"
#include "storage/settings.h"
#include "temp_program_dir.h"
#include "test_files.h"

#include <QFile>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

using namespace std::chrono_literals;

namespace {

// Tests the task runner and the program's start-up with damaged or partial settings. The fixture
// builds a TaskRunner on a virtual clock, with a reporter that collects one "task:message" string
// per failure. Its helper tasks either wait until the release object is renamed, or throw a
// VelarionError or a std::logic_error. The runner tests start tasks by name, then release, fail or
// stop them. The start-up tests write files into a temporary program folder and start Velarion
// with a fake view. They then check the history, the view, the timer and the folder.
struct RunnerFixture : ::testing::Test {
    QStringList reports;
    VirtualTime time;
    TaskRunner runner{
        [this](const QString &task, const std::exception &failure) { reports << task + u':' + errorMessage(failure); },
        time};
    QObject release;  // renamed: the waiting tasks end

    // Any rename of release ends every task waiting here at once. This is how the tests end tasks
    // that would never finish by themselves.
    QCoro::Task<> untilReleased() { co_await signalOnce(&release, &QObject::objectNameChanged, &runner); }
    // The co_return makes this a coroutine, so the throw is carried by the returned task instead
    // of escaping from the call to failing().
    static QCoro::Task<> failing() { throw VelarionError(QStringLiteral("request failed")); co_return; }
    // Not a VelarionError, yet it is reported through errorMessage all the same, as the expected
    // "update:a bug" shows.
    static QCoro::Task<> broken() { throw std::logic_error("a bug"); co_return; }
};

TEST_F(RunnerFixture, ASecondStartOfARunningNameIsRefused)
{
    // Counts calls to the factory, so the refused second start can be shown to build no task.
    int made = 0;
    auto make = [this, &made] {
        ++made;
        return untilReleased();
    };
    EXPECT_TRUE(runner.start(QStringLiteral("run"), make));
    // The same name is still running, so the start is refused before make is called, and made
    // stays 1.
    EXPECT_FALSE(runner.start(QStringLiteral("run"), make));
    EXPECT_EQ(made, 1);
    EXPECT_TRUE(runner.isRunning(QStringLiteral("run")));
    release.setObjectName(QStringLiteral("done"));
    EXPECT_TRUE(QCoro::waitFor(runner.waitFor(QStringLiteral("run"))));
    EXPECT_FALSE(runner.isRunning(QStringLiteral("run")));
    // The name is free again once its task ended.
    EXPECT_TRUE(runner.start(QStringLiteral("run"), make));  // ended: may start again
}

TEST_F(RunnerFixture, FailuresAreReportedOnceAndEndTheTask)
{
    runner.start(QStringLiteral("get-templates"), [] { return failing(); });
    runner.start(QStringLiteral("update"), [] { return broken(); });
    // Both tasks throw as soon as they run. Waiting on the failed one yields false.
    EXPECT_FALSE(QCoro::waitFor(runner.waitFor(QStringLiteral("get-templates"))));
    // One report per failed task, in start order, for a VelarionError and a std::logic_error
    // alike.
    EXPECT_EQ(reports, (QStringList{QStringLiteral("get-templates:request failed"), QStringLiteral("update:a bug")}));
    // A failure also removes the task from the running set.
    EXPECT_TRUE(runner.runningTasks().isEmpty());
}

TEST_F(RunnerFixture, StopAllAsksEveryTaskAndRefusesNewOnes)
{
    int stops = 0;
    // The third argument is a stop request. stopAll calls it once per running task, so two tasks
    // give stops == 2.
    runner.start(QStringLiteral("a"), [this] { return untilReleased(); }, [&stops] { ++stops; });
    runner.start(QStringLiteral("b"), [this] { return untilReleased(); }, [&stops] { ++stops; });
    runner.stopAll();
    EXPECT_EQ(stops, 2);
    // After stopAll every new start is refused, even under a fresh name.
    EXPECT_FALSE(runner.start(QStringLiteral("c"), [this] { return untilReleased(); }));
    // Bounded: the tasks do not end by themselves.
    auto bounded = runner.waitAll(50ms);
    // The tasks ignore the stop request. Advancing the virtual clock by the full 50 ms makes the
    // bounded wait give up with false.
    time.advance(50ms);
    EXPECT_FALSE(QCoro::waitFor(std::move(bounded)));
    // Both still-running tasks are named in the second argument, and the wait yields true, so
    // named tasks are left out of what it waits for.
    EXPECT_TRUE(QCoro::waitFor(runner.waitAll(50ms, {QStringLiteral("a"), QStringLiteral("b")})));
    release.setObjectName(QStringLiteral("done"));
    // Once released, both tasks end and the unbounded wait succeeds.
    EXPECT_TRUE(QCoro::waitFor(runner.waitAll(10s)));
}

// [HISTORY] keepDays: older attempts go at start-up, the runs stay; without the key nothing goes
// and nothing is written.
TEST(StartUp, AttemptsOlderThanTheKeptDaysAreRemoved)
{
    // oldLeft is how many attempts from 90 to 30 days back should remain after start-up.
    struct Case {
        const char *ini;
        int oldLeft;
    };
    // With no HISTORY key, or with keepDays=0, all 40 old attempts stay. With keepDays=30 they all
    // go.
    const Case cases[] = {{"[SITE]\r\nbaseUrl=http://127.0.0.1:2\r\n", 40},
                          {"[SITE]\r\nbaseUrl=http://127.0.0.1:2\r\n[HISTORY]\r\nkeepDays=0\r\n", 40},
                          {"[SITE]\r\nbaseUrl=http://127.0.0.1:2\r\n[HISTORY]\r\nkeepDays=30\r\n", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ini);
        TempProgramDir dir;
        const QDate today = QDate::currentDate();
        {
            // The store is closed at the end of this block, before Velarion opens the same
            // history.db.
            HistoryStore store(dir.file(QStringLiteral("history.db")), [](const QString &, int) {});
            const qint64 run = store.beginRun(QStringLiteral("C100200"), QDateTime(today.addDays(-60), QTime(9, 0)));
            for (int i = 0; i < 41; ++i) {
                AttemptRecord a;
                a.at = QDateTime(today.addDays(i < 40 ? -60 + i % 10 : 0), QTime(10, 0));
                a.run = run;
                a.profile = QStringLiteral("C100200");
                a.outcome = Outcome::sent;
                store.recordAttempt(a);
            }
        }
        QFile ini(dir.file(QStringLiteral("velarion.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(c.ini);
        ini.close();
        FakeView view;
        VirtualTime time;
        Velarion app(view, dir.options(), systemClock(), time);
        ASSERT_TRUE(app.start());
        // The removal runs in batches between the history's other work; a few readings let it end.
        QList<AttemptRecord> old;
        // The removal finishes at its own pace, so the window is read up to 50 times until the
        // count matches.
        for (int reading = 0; reading < 50; ++reading) {
            old = QCoro::waitFor(app.history()->attempts(today.addDays(-90), today.addDays(-30)));
            if (int(old.size()) == c.oldLeft)
                break;
        }
        EXPECT_EQ(old.size(), c.oldLeft);
        // Today's attempt is never old enough to go.
        EXPECT_EQ(QCoro::waitFor(app.history()->dayTotals(today)).sent, 1);
        // The run itself is kept even when all of its older attempts are removed.
        EXPECT_TRUE(QCoro::waitFor(app.history()->lastRun()).has_value());
        if (!QByteArray(c.ini).contains("keepDays")) {
            // Without the key, start-up must not add a HISTORY section to the file.
            EXPECT_FALSE(readFile(dir.file(QStringLiteral("velarion.ini"))).contains("HISTORY"));
        }
    }
}

TEST(StartUp, ADamagedFilterValueIsLoggedAndTheRestStillRuns)
{
    TempProgramDir dir;
    QFile ini(dir.file(QStringLiteral("velarion.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    // Four bad values: an empty girlId, a non-number photo flag, and an ageTo that is not a whole
    // number.
    ini.write("[GIRL]\r\ngirlId=\r\n[OTHER]\r\nsendWithPhoto=x\r\nageFrom=7\r\nageTo=1.5\r\n"
              "[SITE]\r\nbaseUrl=http://127.0.0.1:2\r\n");
    ini.close();
    FakeView view;
    VirtualTime time;
    Velarion app(view, dir.options(), systemClock(), time);
    ASSERT_TRUE(app.start());
    // The unreadable "x" leaves the photo flag at 0.
    EXPECT_EQ(view.photo, 0);
    EXPECT_EQ(view.ageFrom, 7);
    // "1.5" is refused and the default 81 is kept, as the memo line below states.
    EXPECT_EQ(view.ageTo, 81);
    EXPECT_EQ(app.first().site().baseUrl(), QStringLiteral("http://127.0.0.1:2"));  // the later steps ran
    // The timer is started late in start-up, so it shows that start-up got past the bad values.
    EXPECT_TRUE(app.updateTimer.isActive());
    // With girlId empty, nothing follows the space in the title.
    EXPECT_EQ(view.title(), QStringLiteral("Velarion "));
    EXPECT_TRUE(view.memo.last().endsWith(QStringLiteral("недопустимое значение OTHER/ageTo = \"1.5\", "
                                                         "оставлено значение по умолчанию 81")));
    // Bad values go to the memo as warnings, never to the error list.
    EXPECT_TRUE(view.errors.isEmpty());
}

TEST(StartUp, AStrayTemporarySettingsFileIsRemoved)
{
    TempProgramDir dir;
    // Only this program's own settings file with a "saving-" suffix counts as stray. The backup
    // and another program's file must survive.
    for (const char *name : {"velarion.ini.saving-Ab12Cd", "velarion.ini.backup", "other.ini.saving-Ab12Cd"}) {
        QFile f(dir.file(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    FakeView view;
    VirtualTime time;
    Velarion app(view, dir.options(), systemClock(), time);
    ASSERT_TRUE(app.start());
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("velarion.ini.saving-Ab12Cd"))));
    EXPECT_TRUE(QFile::exists(dir.file(QStringLiteral("velarion.ini.backup"))));
    EXPECT_TRUE(QFile::exists(dir.file(QStringLiteral("other.ini.saving-Ab12Cd"))));
}

} // namespace

// The engine's own machinery: pauses and signal waits tied to their owner, the task runner,
// the command line, start-up with damaged settings.

#include "core/errors.h"
#include "core/pause.h"
#include "core/signal_wait.h"
#include "engine/options.h"
#include "engine/task_runner.h"
#include "engine/velarion.h"
#include "fake_view.h"
#include "site/site_connection.h"
#include "history/history_store.h"
#include "storage/settings.h"
#include "temp_program_dir.h"
#include "test_files.h"
#include "update/update_install.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

using namespace std::chrono_literals;

namespace {

QCoro::Task<qint64> timedPause(QObject *owner, std::chrono::milliseconds duration)
{
    QElapsedTimer t;
    t.start();
    co_await pauseResponsive(owner, duration);
    co_return t.elapsed();
}

TEST(Pause, NeverReturnsEarly)
{
    QObject owner;
    for (const auto duration : {20ms, 50ms, 100ms, 100ms, 250ms, 500ms, 1000ms})
        EXPECT_GE(QCoro::waitFor(timedPause(&owner, duration)), duration.count());
}

QCoro::Task<> pauseThenMark(QObject *owner, bool *resumed)
{
    co_await pauseResponsive(owner, 50ms);
    *resumed = true;
}

TEST(Pause, NeverResumesOnceItsOwnerIsGone)
{
    bool resumed = false;
    auto *owner = new QObject;
    pauseThenMark(owner, &resumed);
    delete owner;
    QObject witness;
    QCoro::waitFor(pauseResponsive(&witness, 300ms));  // long past the first pause's end
    EXPECT_FALSE(resumed);
}

// A renamed object is the signal these tests emit at will.
QCoro::Task<bool> waitForRename(QObject *object)
{
    co_return co_await signalOrTimeout(object, &QObject::objectNameChanged);
}

TEST(SignalWait, EndsAsNotReceivedWhenTheSenderIsDestroyed)
{
    auto *sender = new QObject;
    auto wait = waitForRename(sender);
    QTimer::singleShot(10ms, [sender] { delete sender; });
    EXPECT_FALSE(QCoro::waitFor(std::move(wait)));
}

TEST(SignalWait, ResumesOnceForTwoQuickEmissions)
{
    QObject sender;
    auto wait = waitForRename(&sender);
    sender.setObjectName(QStringLiteral("a"));
    sender.setObjectName(QStringLiteral("b"));
    EXPECT_TRUE(QCoro::waitFor(std::move(wait)));
}

struct RunnerFixture : ::testing::Test {
    QStringList reports;
    TaskRunner runner{
        [this](const QString &task, const std::exception &failure) { reports << task + u':' + errorMessage(failure); }};
    QObject release;  // renamed: the waiting tasks end

    QCoro::Task<> untilReleased() { co_await signalOrTimeout(&release, &QObject::objectNameChanged, -1ms, &runner); }
    static QCoro::Task<> failing() { throw VelarionError(QStringLiteral("request failed")); co_return; }
    static QCoro::Task<> broken() { throw std::logic_error("a bug"); co_return; }
};

TEST_F(RunnerFixture, ASecondStartOfARunningNameIsRefused)
{
    int made = 0;
    auto make = [this, &made] {
        ++made;
        return untilReleased();
    };
    EXPECT_TRUE(runner.start(QStringLiteral("run"), make));
    EXPECT_FALSE(runner.start(QStringLiteral("run"), make));
    EXPECT_EQ(made, 1);
    EXPECT_TRUE(runner.isRunning(QStringLiteral("run")));
    release.setObjectName(QStringLiteral("done"));
    EXPECT_TRUE(QCoro::waitFor(runner.waitFor(QStringLiteral("run"))));
    EXPECT_FALSE(runner.isRunning(QStringLiteral("run")));
    EXPECT_TRUE(runner.start(QStringLiteral("run"), make));  // ended: may start again
}

TEST_F(RunnerFixture, FailuresAreReportedOnceAndEndTheTask)
{
    runner.start(QStringLiteral("get-templates"), [] { return failing(); });
    runner.start(QStringLiteral("update"), [] { return broken(); });
    EXPECT_FALSE(QCoro::waitFor(runner.waitFor(QStringLiteral("get-templates"))));
    EXPECT_EQ(reports, (QStringList{QStringLiteral("get-templates:request failed"), QStringLiteral("update:a bug")}));
    EXPECT_TRUE(runner.runningTasks().isEmpty());
}

TEST_F(RunnerFixture, StopAllAsksEveryTaskAndRefusesNewOnes)
{
    int stops = 0;
    runner.start(QStringLiteral("a"), [this] { return untilReleased(); }, [&stops] { ++stops; });
    runner.start(QStringLiteral("b"), [this] { return untilReleased(); }, [&stops] { ++stops; });
    runner.stopAll();
    EXPECT_EQ(stops, 2);
    EXPECT_FALSE(runner.start(QStringLiteral("c"), [this] { return untilReleased(); }));
    // Bounded: the tasks do not end by themselves.
    EXPECT_FALSE(QCoro::waitFor(runner.waitAll(50ms)));
    EXPECT_TRUE(QCoro::waitFor(runner.waitAll(50ms, {QStringLiteral("a"), QStringLiteral("b")})));
    release.setObjectName(QStringLiteral("done"));
    EXPECT_TRUE(QCoro::waitFor(runner.waitAll(10s)));
}

struct CommandCase {
    QStringList args;
    int exitCode;
    const char *output;  // part of what is printed
};

TEST(CommandLine, HelpVersionAndRefusals)
{
    const QString v = QStringLiteral("velarion");
    const std::vector<CommandCase> cases = {
        {{v, QStringLiteral("--help")}, 0, "Usage: velarion [options]"},
        {{v, QStringLiteral("-h")}, 0, "--program-dir <dir>"},
        {{v, QStringLiteral("--version")}, 0, "velarion " VELARION_VERSION "\n"},
        {{v, QStringLiteral("--bogus")}, 2, "velarion: Unknown option 'bogus'.\nUsage: velarion"},
        {{v, QStringLiteral("--site")}, 2, "Missing value after '--site'."},
        {{v, QStringLiteral("--update-answer"), QStringLiteral("maybe")}, 2, "--update-answer takes yes or no"},
        {{v, QStringLiteral("stray")}, 2, "unexpected argument 'stray'"},
        {{v, QStringLiteral("--site"), QStringLiteral("http://x")}, -1, ""},
    };
    for (const CommandCase &c : cases) {
        const CommandLine line = parseCommandLine(c.args, v, QStringLiteral("Test."));
        EXPECT_EQ(line.exitCode, c.exitCode) << c.args.join(u' ').toStdString();
        EXPECT_TRUE(line.output.contains(QString::fromUtf8(c.output))) << line.output.toStdString();
    }
}

TEST(CommandLine, OptionsKeepTheirMeaning)
{
    const CommandLine line = parseCommandLine(
        {QStringLiteral("velarion-console"), QStringLiteral("--program-dir"), QStringLiteral("/p"), QStringLiteral("--site"),
         QStringLiteral("http://s"), QStringLiteral("--update-host"), QStringLiteral("u:1"), QStringLiteral("--ca-file"),
         QStringLiteral("ca.pem"), QStringLiteral("--update-answer"), QStringLiteral("yes")},
        QStringLiteral("velarion-console"), QString());
    ASSERT_EQ(line.exitCode, -1);
    EXPECT_EQ(line.options.programDir, QStringLiteral("/p"));
    EXPECT_EQ(line.options.site, QStringLiteral("http://s"));
    EXPECT_EQ(line.options.updateHost, QStringLiteral("u:1"));
    EXPECT_EQ(line.options.caFile, QStringLiteral("ca.pem"));
    EXPECT_TRUE(line.options.updateAnswer);
}

// [HISTORY] keepDays: older attempts go at start-up, the runs stay; without the key nothing goes
// and nothing is written.
TEST(StartUp, AttemptsOlderThanTheKeptDaysAreRemoved)
{
    struct Case {
        const char *ini;
        int oldLeft;
    };
    const Case cases[] = {{"[SITE]\r\nbaseUrl=http://127.0.0.1:2\r\n", 40},
                          {"[SITE]\r\nbaseUrl=http://127.0.0.1:2\r\n[HISTORY]\r\nkeepDays=0\r\n", 40},
                          {"[SITE]\r\nbaseUrl=http://127.0.0.1:2\r\n[HISTORY]\r\nkeepDays=30\r\n", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ini);
        TempProgramDir dir;
        const QDate today = QDate::currentDate();
        {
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
        Velarion app(view, dir.options());
        ASSERT_TRUE(app.start());
        // The removal runs in batches between the history's other work; a few readings let it end.
        QList<AttemptRecord> old;
        for (int reading = 0; reading < 50; ++reading) {
            old = QCoro::waitFor(app.history()->attempts(today.addDays(-90), today.addDays(-30)));
            if (int(old.size()) == c.oldLeft)
                break;
        }
        EXPECT_EQ(old.size(), c.oldLeft);
        EXPECT_EQ(QCoro::waitFor(app.history()->dayTotals(today)).sent, 1);
        EXPECT_TRUE(QCoro::waitFor(app.history()->lastRun()).has_value());
        if (!QByteArray(c.ini).contains("keepDays")) {
            EXPECT_FALSE(readFile(dir.file(QStringLiteral("velarion.ini"))).contains("HISTORY"));
        }
    }
}

TEST(StartUp, ADamagedFilterValueIsLoggedAndTheRestStillRuns)
{
    TempProgramDir dir;
    QFile ini(dir.file(QStringLiteral("velarion.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[GIRL]\r\ngirlId=\r\n[OTHER]\r\nsendWithPhoto=x\r\nageFrom=7\r\nageTo=1.5\r\n"
              "[SITE]\r\nbaseUrl=http://127.0.0.1:2\r\n");
    ini.close();
    FakeView view;
    Velarion app(view, dir.options());
    ASSERT_TRUE(app.start());
    EXPECT_EQ(view.photo, 0);
    EXPECT_EQ(view.ageFrom, 7);
    EXPECT_EQ(view.ageTo, 81);
    EXPECT_EQ(app.first().site().baseUrl(), QStringLiteral("http://127.0.0.1:2"));  // the later steps ran
    EXPECT_TRUE(app.updateTimer.isActive());
    EXPECT_EQ(view.title(), QStringLiteral("Velarion "));
    EXPECT_TRUE(view.memo.last().endsWith(QStringLiteral("недопустимое значение OTHER/ageTo = \"1.5\", "
                                                         "оставлено значение по умолчанию 81")));
    EXPECT_TRUE(view.errors.isEmpty());
}

TEST(StartUp, AStrayTemporarySettingsFileIsRemoved)
{
    TempProgramDir dir;
    for (const char *name : {"velarion.ini.saving-Ab12Cd", "velarion.ini.backup", "other.ini.saving-Ab12Cd"}) {
        QFile f(dir.file(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    FakeView view;
    Velarion app(view, dir.options());
    ASSERT_TRUE(app.start());
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("velarion.ini.saving-Ab12Cd"))));
    EXPECT_TRUE(QFile::exists(dir.file(QStringLiteral("velarion.ini.backup"))));
    EXPECT_TRUE(QFile::exists(dir.file(QStringLiteral("other.ini.saving-Ab12Cd"))));
}

TEST(UpdateInstall, AFailedReplacementPutsEveryFileBack)
{
    TempProgramDir dir;
    const QString staging = dir.file(QStringLiteral("updates/"));
    QDir().mkpath(staging);
    writeFile(dir.file(QStringLiteral("a.dat")), "a1");
    writeFile(dir.file(QStringLiteral("b.dat")), "b1");
    writeFile(staging + QStringLiteral("a.dat"), "a2");  // b.dat's new copy is missing
    const filesArr files = {UpdateFile{QStringLiteral("https://u/a.dat"), {}, {}},
                            UpdateFile{QStringLiteral("https://u/new.dat"), {}, {}},
                            UpdateFile{QStringLiteral("https://u/b.dat"), {}, {}}};
    writeFile(staging + QStringLiteral("new.dat"), "n2");
    QStringList log;
    EXPECT_FALSE(installUpdate([&log](const QString &m, int) { log << m; }, dir.path(), files, staging));
    EXPECT_EQ(readFile(dir.file(QStringLiteral("a.dat"))), QByteArray("a1"));
    EXPECT_EQ(readFile(dir.file(QStringLiteral("b.dat"))), QByteArray("b1"));
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("new.dat"))));
    EXPECT_EQ(log.last(), QStringLiteral("обновление не установлено: не удалось заменить файл b.dat, прежние файлы "
                                         "восстановлены"));
}

TEST(UpdateInstall, AllInPlaceWithTheOldCopiesInBackup)
{
    TempProgramDir dir;
    const QString staging = dir.file(QStringLiteral("updates/"));
    QDir().mkpath(staging);
    writeFile(dir.file(QStringLiteral("a.dat")), "a1");
    writeFile(staging + QStringLiteral("a.dat"), "a2");
    writeFile(staging + QStringLiteral("n.dat"), "n2");
    const filesArr files = {UpdateFile{QStringLiteral("https://u/a.dat"), {}, {}},
                            UpdateFile{QStringLiteral("https://u/n.dat"), {}, {}}};
    QStringList log;
    EXPECT_TRUE(installUpdate([&log](const QString &m, int) { log << m; }, dir.path(), files, staging));
    EXPECT_EQ(readFile(dir.file(QStringLiteral("a.dat"))), QByteArray("a2"));
    EXPECT_EQ(readFile(dir.file(QStringLiteral("n.dat"))), QByteArray("n2"));
    EXPECT_EQ(readFile(dir.file(QStringLiteral("backup/a.dat"))), QByteArray("a1"));
    EXPECT_EQ(log, QStringList{QStringLiteral("backup file a.dat")});
}

} // namespace

// A run's choice of men against the simulated site: blocked men get no request, the daily cap
// ends the run as the profile maximum does, and with every setting at its default nobody is
// skipped.

#include "engine_fixture.h"
#include "letters_asked.h"

#include "engine/daily_window.h"
#include "history/history_store.h"
#include "storage/settings.h"

namespace {

} // namespace

// Blocking trims the spaces around an ID, so the stored list holds plain M1002. An ID that carries
// a line break and a bracketed section name must throw VelarionError. A full run afterwards must
// ask nothing of M1002, must log why, and must still end at the profile maximum. Unblocking then
// empties the list.
TEST(RunChoice, ABlockedManGetsNoRequest)
{
    EngineFixture f(endingAfter(4));
    f.app->first().blockMan(QStringLiteral(" M1002 "));
    EXPECT_EQ(f.app->first().settings().blockedMen().ids, QStringList(QStringLiteral("M1002")));
    EXPECT_THROW(f.app->first().blockMan(QStringLiteral("M1002\r\n[GIRL]")), VelarionError);
    f.loginAndGetTemplates();
    f.tick({0, 1, 2});
    f.runToEnd();

    // The list must not be empty. Otherwise the check that M1002 is absent would also pass for a
    // run that asked for nobody.
    const QStringList men = menAskedFor(f);
    ASSERT_FALSE(men.isEmpty());
    EXPECT_FALSE(men.contains(QStringLiteral("M1002")));
    EXPECT_TRUE(f.logLines().contains(QStringLiteral("мужчина M1002 пропущен: в чёрном списке")));
    EXPECT_EQ(f.app->first().lastRunEnd(), RunEnd::profileMaximum);

    f.app->first().unblockMan(QStringLiteral("M1002"));
    EXPECT_TRUE(f.app->first().settings().blockedMen().ids.isEmpty());
}

// The stored value mixes three kinds of entry: one with a semicolon, which is damaged and so
// ignored with a log line; one with spaces around it; and a duplicate. M1001 counts as blocked.
// M1002 appears only inside the damaged entry, so it is still asked for.
TEST(RunChoice, ADamagedEntryOfTheBlockListIsLoggedAndTheOthersCount)
{
    EngineFixture f(endingAfter(4));
    ProfileSession &p = f.app->first();
    p.settings().write(Setting::blockedMen, QStringLiteral("M1002;M1003, M1001 ,M1001"));
    f.loginAndGetTemplates();
    f.tick({0, 1, 2});
    f.runToEnd();

    const QStringList men = menAskedFor(f);
    EXPECT_FALSE(men.contains(QStringLiteral("M1001")));
    EXPECT_TRUE(men.contains(QStringLiteral("M1002")));
    EXPECT_TRUE(f.logLines().contains(QStringLiteral("недопустимая запись в GIRL/blockedMen: \"M1002;M1003\", не учитывается")));

    // A block or an unblock changes the stored list only where that man is.
    Settings settings(f.app->settings().path());
    // A second Settings reader on the same file returns the raw stored text, so the checks below
    // compare exact spacing, order and duplicates.
    const auto stored = [&settings] { return settings.readSetting(QStringLiteral("GIRL"), QStringLiteral("blockedMen")); };
    // M1003 sits only inside the damaged entry, which does not count, so blocking it appends
    // ",M1003" and leaves the rest of the text as it was.
    p.blockMan(QStringLiteral("M1003"));
    EXPECT_EQ(stored(), QStringLiteral("M1002;M1003, M1001 ,M1001,M1003"));
    // The text stays as it is, duplicates and spaces included, because M1001 is already on the
    // parsed list.
    p.blockMan(QStringLiteral("M1001"));  // blocked already
    EXPECT_EQ(stored(), QStringLiteral("M1002;M1003, M1001 ,M1001,M1003"));
    // Both " M1001 " and "M1001" go, while the damaged entry and the appended M1003 remain. The
    // parsed list is then only M1003.
    p.unblockMan(QStringLiteral("M1001"));
    EXPECT_EQ(stored(), QStringLiteral("M1002;M1003,M1003"));
    EXPECT_EQ(p.settings().blockedMen().ids, QStringList(QStringLiteral("M1003")));
}

// The list holds twelve damaged entries, "M0;" to "M11;", and one good entry, M1001. The good one
// is still parsed. Exactly ten damaged entries get their own log line, M0; to M9;, and a single
// further line gives the total of twelve.
TEST(RunChoice, AListOfManyDamagedEntriesNamesTheFirstOnesAndCountsTheRest)
{
    EngineFixture f;
    QStringList entries;
    for (int i = 0; i < 12; ++i)
        entries << QStringLiteral("M%1;").arg(i);
    entries << QStringLiteral("M1001");
    f.app->first().settings().write(Setting::blockedMen, entries.join(u','));
    EXPECT_EQ(f.app->first().settings().blockedMen().ids, QStringList(QStringLiteral("M1001")));
    const QStringList lines = f.logLines();
    EXPECT_EQ(lines.filter(QStringLiteral("недопустимая запись в GIRL/blockedMen: ")).size(), 10);
    EXPECT_TRUE(lines.contains(QStringLiteral("недопустимая запись в GIRL/blockedMen: \"M9;\", не учитывается")));
    EXPECT_TRUE(lines.contains(QStringLiteral("и другие недопустимые записи в GIRL/blockedMen (всего 12) не учитываются")));
}

// setBlockedMen replaces the list as a whole. One bad ID, "M 4" with its inner space, rejects the
// whole call and leaves M2,M3 in place. A good call trims the IDs and drops duplicates, keeping
// first-seen order: " M1 ", "M2", "M1" becomes M1, M2. Only men actually added or removed are
// logged, so M2, which was kept, gets no line.
TEST(RunChoice, TheWholeBlockListIsSetAtOnce)
{
    EngineFixture f;
    ProfileSession &p = f.app->first();
    p.settings().write(Setting::blockedMen, QStringLiteral("M2,M3"));
    EXPECT_THROW(p.setBlockedMen({QStringLiteral("M1"), QStringLiteral("M 4")}), VelarionError);
    EXPECT_EQ(p.settings().blockedMen().ids, (QStringList{QStringLiteral("M2"), QStringLiteral("M3")}));
    p.setBlockedMen({QStringLiteral(" M1 "), QStringLiteral("M2"), QStringLiteral("M1")});
    EXPECT_EQ(p.settings().blockedMen().ids, (QStringList{QStringLiteral("M1"), QStringLiteral("M2")}));
    const QStringList lines = f.logLines();
    EXPECT_TRUE(lines.contains(QStringLiteral("мужчина M3 убран из чёрного списка")));
    EXPECT_TRUE(lines.contains(QStringLiteral("мужчина M1 добавлен в чёрный список")));
    EXPECT_FALSE(lines.contains(QStringLiteral("мужчина M2 добавлен в чёрный список")));
}

// With the cap at 2, the site receives exactly two mails. The run ends with dailyCap as its reason
// and sends a single logout.
TEST(RunChoice, TheDailyCapEndsTheRunWithItsLogout)
{
    EngineFixture f;
    f.app->first().settings().write(Setting::dailyCap, QStringLiteral("2"));
    f.loginAndGetTemplates();
    f.tick({0, 1, 2});
    f.runToEnd();
    EXPECT_EQ(f.site.sentMails().size(), 2u);
    EXPECT_EQ(f.app->first().lastRunEnd(), RunEnd::dailyCap);
    EXPECT_EQ(f.requestsTo("/lady/logout.php").size(), 1u);
    // The run summary handed to the view carries the same end reason that the session reports.
    EXPECT_EQ(f.view.runSummaries.last().endReason, RunEnd::dailyCap);

    // The cap counts the whole day: a second run today sends nothing more.
    f.loginAndGetTemplates();
    // Only one template is ticked this time. The site's mail count staying at 2 shows that no
    // further mail got through.
    f.tick({0});
    f.runToEnd();
    EXPECT_EQ(f.site.sentMails().size(), 2u);
    EXPECT_EQ(f.app->first().lastRunEnd(), RunEnd::dailyCap);
}

// The values are read back through pace(). A min of 7 and a max of 3 are swapped into 3..7. A
// negative pass pause becomes 0 and is logged. A non-numeric skipAnswered reads as false.
TEST(RunChoice, DamagedPaceSettingsAreLoggedAndLeftOut)
{
    EngineFixture f;
    ProfileSession &p = f.app->first();
    p.settings().write(Setting::paceMin, QStringLiteral("7"));
    p.settings().write(Setting::paceMax, QStringLiteral("3"));
    p.settings().write(Setting::passPause, QStringLiteral("-5"));
    p.settings().write(Setting::skipAnswered, QStringLiteral("yes"));
    const Pace pace = p.settings().pace();
    EXPECT_EQ(pace.pauseMinSeconds, 3);  // the bounds given the wrong way round
    EXPECT_EQ(pace.pauseMaxSeconds, 7);
    EXPECT_EQ(pace.passPauseSeconds, 0);
    EXPECT_FALSE(pace.skipAnswered);
    EXPECT_TRUE(f.logLines().contains(QStringLiteral("недопустимое значение GIRL/passPause = \"-5\", не учитывается")));
    // A settings file of today keeps its keys: nothing is written for the defaults.
    Settings settings(f.app->settings().path());
    // dailyCap was never written by the test, and the raw file must still have no value for it.
    EXPECT_TRUE(settings.readSetting(QStringLiteral("GIRL"), QStringLiteral("dailyCap")).isEmpty());
}

namespace {

// A clock the test sets: the daily window reads the time of day from it.
struct SetClock {
    // The time is held by shared pointer, so every Clock handed out sees later changes made by
    // at() and nextDay(). It starts at 08:59 on Monday 14 December, one minute before the 09:00
    // windows used below.
    std::shared_ptr<QDateTime> now = std::make_shared<QDateTime>(QDate(2026, 12, 14), QTime(8, 59));
    Clock clock() const
    {
        // The lambda copies the shared pointer, so the clock keeps the time object alive for as
        // long as the fixture holds it.
        return [now = now] { return *now; };
    }
    // Only the time of day changes; the date stays whatever nextDay or a direct setDate left.
    void at(int hour, int minute) { now->setTime(QTime(hour, minute)); }
    // Moves the date forward by one day and keeps the time of day.
    void nextDay() { now->setDate(now->date().addDays(1)); }
};

} // namespace

// The window is 09:00-18:00. A refresh at 08:59 starts nothing and one at 09:00 starts the run. At
// 18:00 the run ends with schedule as its reason and one logout. At 09:30 the same day nothing
// starts again.
TEST(DailyWindow, StartsALoggedInProfileAndStopsItAtItsTimes)
{
    SetClock time;
    EngineFixture f(EngineFixture::defaultScenario(), time.clock());
    ProfileSession &p = f.app->first();
    p.refreshTimer.stop();  // the test runs the refresh itself
    // Hour 25 is out of range, so the window is refused.
    EXPECT_THROW(p.setDailyWindow(QStringLiteral("9:00-25:00")), VelarionError);
    p.setDailyWindow(QStringLiteral("09:00-18:00"));
    f.loginAndGetTemplates();
    f.tick({0});

    p.refreshTick();
    EXPECT_FALSE(p.runInProgress());
    time.at(9, 0);
    p.refreshTick();
    EXPECT_TRUE(p.runInProgress());
    EXPECT_TRUE(f.logLines().contains(QStringLiteral("начало рассылки по расписанию")));
    // Waiting for the men list ensures the stop time arrives while the run is under way, not while
    // it is still starting.
    ASSERT_TRUE(f.waitForLogLine(QStringLiteral("мужчины онлайн получены")));

    time.at(18, 0);
    p.refreshTick();
    // The 18:00 refresh only asks the run to end. waitTask lets it finish its logout before the
    // end reason is checked.
    f.waitTask(TaskName::run);
    EXPECT_EQ(p.lastRunEnd(), RunEnd::schedule);
    EXPECT_EQ(f.requestsTo("/lady/logout.php").size(), 1u);

    // Once a day: a later refresh on the same day starts nothing.
    time.at(9, 30);
    p.refreshTick();
    EXPECT_FALSE(p.runInProgress());
}

// A window whose end comes before its start runs into the next day, and equal ends are refused.
// Started at 10:00, the run is still active at 04:56 the next day and ends at 04:57 with schedule
// as its reason.
TEST(DailyWindow, AWindowAcrossMidnightStartsTheRunAndStopsItTheNextDay)
{
    SetClock time;
    EngineFixture f(EngineFixture::defaultScenario(), time.clock());
    ProfileSession &p = f.app->first();
    p.refreshTimer.stop();
    EXPECT_THROW(p.setDailyWindow(QStringLiteral("09:00-09:00")), VelarionError);
    p.setDailyWindow(QStringLiteral("05:00-04:57"));
    EXPECT_TRUE(f.logLines().contains(QStringLiteral("окно рассылки переходит через полночь: с 05:00 до 04:57 следующего дня")));
    f.loginAndGetTemplates();
    f.tick({0});

    time.at(10, 0);
    p.refreshTick();
    EXPECT_TRUE(p.runInProgress());
    ASSERT_TRUE(f.waitForLogLine(QStringLiteral("мужчины онлайн получены")));
    time.nextDay();
    time.at(4, 56);
    p.refreshTick();
    EXPECT_TRUE(p.state.mailingActive);
    time.at(4, 57);
    p.refreshTick();
    f.waitTask(TaskName::run);
    EXPECT_EQ(p.lastRunEnd(), RunEnd::schedule);
    EXPECT_TRUE(f.logLines().contains(QStringLiteral("конец рассылки по расписанию")));
}

// The run is started by hand at 23:30, inside 23:00-01:00. Refreshes at 23:30 and at 00:59 the
// next day leave it running, and no schedule-end line appears. Only the 01:00 refresh ends it,
// with one logout.
TEST(DailyWindow, ARunStartedByHandInsideAWindowAcrossMidnightGoesOnToItsStop)
{
    SetClock time;
    EngineFixture f(EngineFixture::defaultScenario(), time.clock());
    ProfileSession &p = f.app->first();
    p.refreshTimer.stop();
    p.setDailyWindow(QStringLiteral("23:00-01:00"));
    f.loginAndGetTemplates();
    f.tick({0});

    time.at(23, 30);
    p.startOrStopRun();
    ASSERT_TRUE(f.waitForLogLine(QStringLiteral("мужчины онлайн получены")));
    p.refreshTick();
    EXPECT_TRUE(p.state.mailingActive);
    time.nextDay();
    time.at(0, 59);
    p.refreshTick();
    EXPECT_TRUE(p.state.mailingActive);
    EXPECT_FALSE(f.logLines().contains(QStringLiteral("конец рассылки по расписанию")));
    time.at(1, 0);
    p.refreshTick();
    f.waitTask(TaskName::run);
    EXPECT_EQ(p.lastRunEnd(), RunEnd::schedule);
    EXPECT_EQ(f.requestsTo("/lady/logout.php").size(), 1u);
}

// Setting a profile ID and passing one second of engine time shows the captcha before any login.
// At 09:01, inside the window, the refresh cannot start a run. It sends exactly one notice asking
// for the code, and after another second the captcha is shown again.
TEST(DailyWindow, AProfileNotLoggedInIsToldAndGetsItsCaptcha)
{
    SetClock time;
    EngineFixture f(EngineFixture::defaultScenario(), time.clock());
    ProfileSession &p = f.app->first();
    p.refreshTimer.stop();
    f.view.setProfileId(QStringLiteral("C100200"));
    f.advance(std::chrono::seconds(1));
    ASSERT_TRUE(f.waitFor(&ProfileSession::captchaShown));
    p.setDailyWindow(QStringLiteral("09:00-23:00"));
    QStringList notices;
    // The connection is made after the window is set, so only notices from the refresh below are
    // collected.
    QObject::connect(f.app.get(), &Velarion::profileNotice, [&notices](ProfileSession *, const QString &text) { notices << text; });

    time.at(9, 1);
    p.refreshTick();
    EXPECT_FALSE(p.runInProgress());
    EXPECT_EQ(notices, QStringList(QStringLiteral("Пора начинать рассылку, введите код с картинки")));
    f.advance(std::chrono::seconds(1));  // the captcha timer the notice armed
    EXPECT_TRUE(f.waitFor(&ProfileSession::captchaShown));
}

namespace {

using namespace std::chrono_literals;

// A run on virtual time: the pauses pass only when the test advances them.
struct PacedRun : EngineFixture {
    // Takes a scenario and a clock so that WindowedRun can pass its set clock; otherwise it uses
    // the system clock.
    explicit PacedRun(demo::Scenario scenario = EngineFixture::defaultScenario(), Clock clock = systemClock())
        : EngineFixture(std::move(scenario), std::move(clock))
    {
    }
    ProfileSession &profile() { return app->first(); }
    // The count of letter-form requests the site has recorded, used throughout as the count of
    // attempts.
    int letters() const { return int(requestsTo("/lady/send_letter.php").size()); }
    int searches() const { return int(requestsTo("/lady/online.php").size()); }
    // Polls until at least count letter forms are recorded; returns false if waitUntil gives up
    // first.
    bool waitForLetters(int count) { return waitUntil([&] { return letters() >= count; }); }
    // The seconds of the latest logged pause of that kind, once there are count of them.
    int pauseSeconds(const QString &kind, int count)
    {
        // The list is rebuilt on every poll because the log keeps growing while the test waits.
        QStringList pauses;
        const bool logged = waitUntil([&] {
            pauses.clear();
            for (const QString &line : logLines()) {
                if (line.startsWith(kind))
                    pauses << line;
            }
            return pauses.size() >= count;
        });
        // Returns -1 when fewer than count pauses were logged in time, which fails any check that
        // expects a positive number of seconds.
        if (!logged)
            return -1;
        // Reads the first space-separated word after the kind prefix. For example, a line made of
        // kind followed by "5 сек." gives 5.
        return pauses.last().mid(kind.size()).section(u' ', 0, 0).toInt();
    }
    // Lets the program go on for a moment of real time, in which nothing should go out.
    void settle() { waitUntil([] { return false; }, 150ms); }
};

// Each prefix ends with a space so that the seconds come right after it. The prefix between
// letters is also the start of the status text.
const QString betweenLetters = QStringLiteral("пауза между письмами ");
const QString beforeSearch = QStringLiteral("пауза перед новым поиском ");

} // namespace

// With bounds of 2..5 seconds, each pause must lie in range and show in the status. The next
// letter must not go out 1 ms before the pause ends, but must go out once that last millisecond
// passes.
TEST(Pace, PausesBetweenAttemptsStayWithinTheirBoundsAndNeverEndEarly)
{
    PacedRun f;
    f.profile().settings().write(Setting::paceMin, QStringLiteral("2"));
    f.profile().settings().write(Setting::paceMax, QStringLiteral("5"));
    f.loginAndGetTemplates();
    f.tick({0, 1, 2});
    f.profile().startOrStopRun();
    ASSERT_TRUE(f.waitForLetters(1));  // the run's first attempt waits for nothing
    for (int attempt = 2; attempt <= 4; ++attempt) {
        // Attempt n follows the (n-1)-th pause between letters, so attempt 2 reads the first
        // logged pause.
        const int seconds = f.pauseSeconds(betweenLetters, attempt - 1);
        EXPECT_GE(seconds, 2);
        EXPECT_LE(seconds, 5);
        EXPECT_EQ(f.view.status, betweenLetters + QString::number(seconds) + QStringLiteral(" сек."));
        // The test advances all but 1 ms and then lets real time run. A letter appearing now would
        // mean the pause ended before its engine time was up.
        f.advance(std::chrono::seconds(seconds) - 1ms);
        f.settle();
        EXPECT_EQ(f.letters(), attempt - 1) << "the pause ended early";
        f.advance(1ms);
        ASSERT_TRUE(f.waitForLetters(attempt));
    }
    // Stop and wait, so the fixture is torn down with no run still in flight.
    f.profile().startOrStopRun();
    f.waitTask(TaskName::run);
}

// Both bounds are 600, so the pause is exactly 600 seconds. Stop pressed with no time passed must
// end the run with stop as its reason and one logout, after only the first letter.
TEST(Pace, StopDuringAPauseEndsTheRunAtOnceWithItsLogout)
{
    PacedRun f;
    f.profile().settings().write(Setting::paceMin, QStringLiteral("600"));
    f.profile().settings().write(Setting::paceMax, QStringLiteral("600"));
    f.loginAndGetTemplates();
    f.tick({0});
    f.profile().startOrStopRun();
    ASSERT_EQ(f.pauseSeconds(betweenLetters, 1), 600);
    f.profile().startOrStopRun();  // Stop, no time passing
    f.waitTask(TaskName::run);
    EXPECT_EQ(f.profile().lastRunEnd(), RunEnd::stop);
    EXPECT_EQ(f.requestsTo("/lady/logout.php").size(), 1u);
    EXPECT_EQ(f.letters(), 1);
}

// The first logged pause before a new search must be Pace::skippedPassPauseSeconds, by which point
// all three men have been logged as skipped. Advancing that pause brings a new search and another
// pause of the same length. The letter-form count stays at three throughout.
TEST(Pace, MenAnsweredFinallyAreSkippedAndAPassOfOnlyThemWaits)
{
    demo::Scenario s = EngineFixture::defaultScenario();
    s.manAnswers = {{"M1002", {2, 4}}};  // "already sent" at the preview
    PacedRun f(s);
    f.profile().settings().write(Setting::skipAnswered, QStringLiteral("1"));
    f.loginAndGetTemplates();
    f.tick({0, 1, 2});
    f.profile().startOrStopRun();
    ASSERT_EQ(f.pauseSeconds(beforeSearch, 1), Pace::skippedPassPauseSeconds);
    EXPECT_EQ(f.letters(), 3);
    for (const char *man : {"M1001", "M1002", "M1003"})
        EXPECT_TRUE(f.logLines().contains(QStringLiteral("мужчина %1 пропущен: сегодня уже получил окончательный ответ")
                                              .arg(QLatin1String(man))))
            << man;
    const int searched = f.searches();
    f.advance(std::chrono::seconds(Pace::skippedPassPauseSeconds));
    ASSERT_TRUE(waitUntil([&] { return f.searches() > searched; }));
    ASSERT_EQ(f.pauseSeconds(beforeSearch, 2), Pace::skippedPassPauseSeconds);
    EXPECT_EQ(f.letters(), 3);  // nobody got a second letter form
    f.profile().startOrStopRun();
    f.waitTask(TaskName::run);
}

// pauseRun with no run changes nothing. Paused after the first letter, the attempt under way is
// finished, so the site's mails equal the letter forms. 90 seconds then pass with nothing sent.
// After resume the next letter goes to the following man, and the history records 90 paused
// seconds.
TEST(Pace, PauseAndResumeGoOnWithTheNextManAndRecordThePausedTime)
{
    PacedRun f;
    f.loginAndGetTemplates();
    f.tick({0, 1, 2});
    f.profile().pauseRun();  // no run: nothing to pause
    EXPECT_FALSE(f.profile().paused());
    f.profile().startOrStopRun();
    ASSERT_TRUE(f.waitForLetters(1));
    f.profile().pauseRun();
    ASSERT_TRUE(f.waitForLogLine(QStringLiteral("рассылка приостановлена")));
    f.settle();
    const int before = f.letters();
    EXPECT_EQ(int(f.site.sentMails().size()), before);  // the attempt under way was finished
    f.advance(90s);
    f.settle();
    EXPECT_EQ(f.letters(), before);
    f.profile().resumeRun();
    ASSERT_TRUE(f.waitForLetters(before + 1));
    // The next man in the list, after the one whose attempt the pause let finish.
    const QStringList asked = menAskedFor(f);
    const QStringList order{QStringLiteral("M1001"), QStringLiteral("M1002"), QStringLiteral("M1003")};
    // Worked example: if the last man before the pause was M1003, at index 2, the next must be
    // order[(2 + 1) % 3], which is M1001.
    EXPECT_EQ(asked[before], order[(order.indexOf(asked[before - 1]) + 1) % 3]) << asked.join(u' ').toStdString();
    f.profile().startOrStopRun();
    f.waitTask(TaskName::run);
    const std::optional<RunRecord> run = f.run(f.app->history()->lastRun());
    ASSERT_TRUE(run);
    EXPECT_EQ(run->pausedSeconds, 90);
}

// Pause is pressed 3 seconds into a 5-second wait. The wait runs out 2 seconds later, but its
// letter is held, and ten more minutes pass with nothing sent. Paused time counts from the end of
// the wait, so the history holds 600 seconds.
TEST(Pace, APausePressedDuringTheWaitBetweenLettersHoldsTheNextLetterUntilResume)
{
    PacedRun f;
    f.profile().settings().write(Setting::paceMin, QStringLiteral("5"));
    f.profile().settings().write(Setting::paceMax, QStringLiteral("5"));
    f.loginAndGetTemplates();
    f.tick({0, 1, 2});
    f.profile().startOrStopRun();
    ASSERT_TRUE(f.waitForLetters(1));
    ASSERT_EQ(f.pauseSeconds(betweenLetters, 1), 5);
    f.advance(3s);
    f.profile().pauseRun();
    EXPECT_EQ(f.view.status, QStringLiteral("рассылка приостановлена"));
    f.advance(2s);  // the wait between letters ends while paused
    f.settle();
    f.advance(10min);
    f.settle();
    EXPECT_EQ(f.letters(), 1) << "a letter went out during the pause";
    EXPECT_TRUE(f.profile().paused());
    EXPECT_EQ(f.view.status, QStringLiteral("рассылка приостановлена"));
    EXPECT_EQ(f.view.progress, QStringLiteral("рассылка на паузе"));
    f.profile().resumeRun();
    ASSERT_TRUE(f.waitForLetters(2));
    // A letter form alone does not mean a mail was sent. Waiting for two site mails lets the
    // summary be compared with the site below.
    ASSERT_TRUE(waitUntil([&] { return f.site.sentMails().size() == 2u; }));
    f.profile().startOrStopRun();
    f.waitTask(TaskName::run);

    // Every count agrees: the run's summary, the site's, the history's.
    const RunSummary summary = f.view.runSummaries.last();
    EXPECT_EQ(summary.sent, int(f.site.sentMails().size()));
    EXPECT_EQ(summary.sent, f.profile().state.sentCount);
    const std::optional<RunRecord> run = f.run(f.app->history()->lastRun());
    ASSERT_TRUE(run);
    EXPECT_EQ(run->sent, summary.sent);
    EXPECT_EQ(run->pausedSeconds, 600);  // held from the end of the wait to Resume
}

// All three men are blocked, so the pass sends nothing and the pause before the next search is
// Pace::skippedPassPauseSeconds. Pausing and then advancing past that pause plus an hour sends no
// search. Resuming sends exactly one.
TEST(Pace, APausePressedDuringAPassPauseHoldsTheNextSearchUntilResume)
{
    PacedRun f;
    for (const char *man : {"M1001", "M1002", "M1003"})
        f.profile().blockMan(QLatin1String(man));
    f.loginAndGetTemplates();
    f.tick({0});
    f.profile().startOrStopRun();
    ASSERT_EQ(f.pauseSeconds(beforeSearch, 1), Pace::skippedPassPauseSeconds);
    const int searched = f.searches();
    f.profile().pauseRun();
    f.advance(std::chrono::seconds(Pace::skippedPassPauseSeconds) + 1h);
    f.settle();
    EXPECT_EQ(f.searches(), searched) << "a search went out during the pause";
    f.profile().resumeRun();
    ASSERT_TRUE(waitUntil([&] { return f.searches() == searched + 1; }));
    f.profile().startOrStopRun();
    f.waitTask(TaskName::run);
    EXPECT_EQ(f.letters(), 0);
}

// The scenario has two men, both quotas at zero, and a 20-second pass pause. The run must end
// after one search and two letter forms, with quotas as its reason, no pass pause logged and one
// logout. A 20-second pause could never end here, because no virtual time passes.
TEST(Quotas, BothCategoriesUsedUpOnThePassLastManEndTheRunWithoutAPassPauseOrSearch)
{
    demo::Scenario s = EngineFixture::defaultScenario();
    s.men.resize(2);
    s.quotaA = 0;
    s.quotaB = 0;
    PacedRun f(s);
    f.profile().settings().write(Setting::passPause, QStringLiteral("20"));
    f.loginAndGetTemplates();
    f.tick({0, 1});
    const int searched = f.searches();
    f.profile().startOrStopRun();
    // The run must end by itself, with no virtual time passing.
    ASSERT_TRUE(waitUntil([&] { return !f.profile().runInProgress(); })) << f.logLines().join(u'\n').toStdString();
    EXPECT_EQ(f.searches(), searched + 1);
    EXPECT_EQ(f.letters(), 2);
    EXPECT_TRUE(f.logLines().filter(beforeSearch).isEmpty()) << f.logLines().join(u'\n').toStdString();
    EXPECT_EQ(f.profile().lastRunEnd(), RunEnd::quotas);
    EXPECT_EQ(f.requestsTo("/lady/logout.php").size(), 1u);
}

namespace {

// A profile logged in with a template ticked, on a clock the test sets, its refresh run by hand.
struct ClockHolder {
    SetClock time;
};

// ClockHolder is listed before PacedRun among the bases, so time is built before PacedRun's
// constructor calls time.clock(). The other order would read time before its construction.
struct WindowedRun : ClockHolder, PacedRun {
    WindowedRun() : PacedRun(EngineFixture::defaultScenario(), time.clock())
    {
        // With the timer stopped, only the test's own refreshTick calls act on the window.
        profile().refreshTimer.stop();
        loginAndGetTemplates();
        tick({0});
    }
};

// One Start outside a window: the window text, and the day and hour the clock is set to.
struct OutsideCase {
    const char *window;
    int day;  // of December 2026; the 14th is a Monday
    int hour;
};

class StartOutsideTheWindow : public ::testing::TestWithParam<OutsideCase> {};

} // namespace

// Every Start outside the window asks the same question. While the view's answer is not yes,
// nothing is searched or sent, and a second Start the same day asks again. Once the answer is yes,
// the run starts, a refresh outside the window does not stop it, and only Stop ends it.
TEST_P(StartOutsideTheWindow, AsksTheOperatorAndSendsNothingWhenTheAnswerIsNo)
{
    const OutsideCase c = GetParam();
    WindowedRun f;
    ProfileSession &p = f.profile();
    p.setDailyWindow(QString::fromUtf8(c.window));
    // The date is set before the time. For example, case {…, 19, 11} becomes Saturday 19 December
    // at 11:00.
    f.time.now->setDate(QDate(2026, 12, c.day));
    f.time.at(c.hour, 0);
    const QString question = QStringLiteral("Сейчас вне расписания анкеты (") + QString::fromUtf8(c.window)
                             + QStringLiteral("). Начать рассылку всё равно? По расписанию она остановится в конце следующего промежутка.");
    const int searched = f.searches();
    for (int press = 1; press <= 2; ++press) {  // a second Start the same day asks again
        p.startOrStopRun();
        f.waitTask(TaskName::run);
        // The refresh after a refused Start must not start a run either.
        p.refreshTick();
        EXPECT_EQ(f.view.questions.size(), press);
        EXPECT_EQ(f.view.questions.value(press - 1), question);
        EXPECT_FALSE(p.state.mailingActive);
        EXPECT_EQ(f.searches(), searched);
        EXPECT_EQ(f.letters(), 0);
    }
    EXPECT_FALSE(f.logLines().contains(QStringLiteral("конец рассылки по расписанию")));

    // Yes: the run goes, and the window does not stop it before it has opened again.
    f.view.answer = true;
    p.startOrStopRun();
    ASSERT_TRUE(f.waitForLetters(1));
    p.refreshTick();
    EXPECT_TRUE(p.state.mailingActive);
    p.startOrStopRun();
    f.waitTask(TaskName::run);
    EXPECT_EQ(p.lastRunEnd(), RunEnd::stop);
}

INSTANTIATE_TEST_SUITE_P(Table, StartOutsideTheWindow,
                         ::testing::Values(OutsideCase{"09:00-18:00", 14, 19},  // after the stop
                                           OutsideCase{"09:00-18:00", 14, 7},   // before the start
                                           OutsideCase{"Пн-Пт 10:00-14:00 16:00-20:00", 14, 15},  // between ranges
                                           OutsideCase{"Пн-Пт 10:00-14:00 16:00-20:00", 19, 11}));  // a Saturday

// The window closes at 20:00 while the second letter form is held at the site. The run ends with
// schedule as its reason in the session, the summary and the history. No attempt or letter line is
// logged after the schedule-end line, and there is one logout.
TEST(DailyWindow, ARunCrossingTheStopEndsWithScheduleAfterItsLastLetter)
{
    WindowedRun f;
    ProfileSession &p = f.profile();
    p.setDailyWindow(QStringLiteral("Пн-Пт 10:00-14:00 16:00-20:00"));
    f.time.at(16, 30);
    // A letThrough of 1 lets the first letter form through and holds the next, so exactly one
    // waits at the gate.
    f.site.closeGate("/lady/send_letter.php", 1);
    p.startOrStopRun();
    ASSERT_TRUE(waitUntil([&] { return f.site.waitingAtGate("/lady/send_letter.php") == 1; }));
    f.time.at(20, 0);  // the window closes while the second letter is under way
    p.refreshTick();
    f.site.openGate("/lady/send_letter.php");
    f.waitTask(TaskName::run);
    EXPECT_EQ(p.lastRunEnd(), RunEnd::schedule);
    EXPECT_EQ(f.view.runSummaries.last().endReason, RunEnd::schedule);
    const std::optional<RunRecord> run = f.run(f.app->history()->lastRun());
    ASSERT_TRUE(run);
    EXPECT_EQ(run->endReason, RunEnd::schedule);
    const QStringList lines = f.logLines();
    const qsizetype end = lines.indexOf(QStringLiteral("конец рассылки по расписанию"));
    ASSERT_GE(end, 0);
    for (qsizetype i = end + 1; i < lines.size(); ++i)
        EXPECT_FALSE(lines[i].startsWith(QStringLiteral("пытаемся отправить")) || lines[i].startsWith(QStringLiteral("письмо мужчине")))
            << lines.join(u'\n').toStdString();
    EXPECT_EQ(f.requestsTo("/lady/logout.php").size(), 1u);

    // A Start the same day after the stop asks as any other outside the window.
    p.startOrStopRun();
    f.waitTask(TaskName::run);
    EXPECT_EQ(f.view.questions.size(), 1);
}

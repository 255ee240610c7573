// A run's choice of men against the simulated site: blocked men get no request, the daily cap
// ends the run as the profile maximum does, and with every setting at its default nobody is
// skipped.

#include "engine_fixture.h"

#include "storage/history_store.h"
#include "storage/settings.h"

namespace {

// The men a letter form was asked for, in order.
QStringList menAskedFor(const EngineFixture &f)
{
    QStringList men;
    for (const demo::RecordedRequest &r : f.requestsTo("/lady/send_letter.php")) {
        for (const QString &field : QString::fromStdString(r.query).split(u'&')) {
            if (field.startsWith(QStringLiteral("manid=")))
                men << field.mid(6);
        }
    }
    return men;
}

demo::Scenario endingAfter(int mails)
{
    demo::Scenario s = EngineFixture::defaultScenario();
    s.profileMax = mails;
    return s;
}

} // namespace

TEST(RunChoice, ABlockedManGetsNoRequest)
{
    EngineFixture f(endingAfter(4));
    f.app->first().blockMan(QStringLiteral(" M1002 "));
    EXPECT_EQ(f.app->first().blockedMen(), QStringList(QStringLiteral("M1002")));
    EXPECT_THROW(f.app->first().blockMan(QStringLiteral("M1002\r\n[GIRL]")), VelarionError);
    f.loginAndGetTemplates();
    f.tick({0, 1, 2});
    f.runToEnd();

    const QStringList men = menAskedFor(f);
    ASSERT_FALSE(men.isEmpty());
    EXPECT_FALSE(men.contains(QStringLiteral("M1002")));
    EXPECT_TRUE(f.logLines().contains(QStringLiteral("мужчина M1002 пропущен: в чёрном списке")));
    EXPECT_EQ(f.app->first().lastRunEnd(), RunEnd::profileMaximum);

    f.app->first().unblockMan(QStringLiteral("M1002"));
    EXPECT_TRUE(f.app->first().blockedMen().isEmpty());
}

TEST(RunChoice, TheDailyCapEndsTheRunWithItsLogout)
{
    EngineFixture f;
    f.app->first().setPaceSetting(QStringLiteral("dailyCap"), QStringLiteral("2"));
    f.loginAndGetTemplates();
    f.tick({0, 1, 2});
    f.runToEnd();
    EXPECT_EQ(f.site.sentMails().size(), 2u);
    EXPECT_EQ(f.app->first().lastRunEnd(), RunEnd::dailyCap);
    EXPECT_EQ(f.requestsTo("/lady/logout.php").size(), 1u);
    EXPECT_EQ(f.view.runSummaries.last().endReason, RunEnd::dailyCap);

    // The cap counts the whole day: a second run today sends nothing more.
    f.loginAndGetTemplates();
    f.tick({0});
    f.runToEnd();
    EXPECT_EQ(f.site.sentMails().size(), 2u);
    EXPECT_EQ(f.app->first().lastRunEnd(), RunEnd::dailyCap);
}

TEST(RunChoice, DamagedPaceSettingsAreLoggedAndLeftOut)
{
    EngineFixture f;
    ProfileSession &p = f.app->first();
    p.setPaceSetting(QStringLiteral("paceMin"), QStringLiteral("7"));
    p.setPaceSetting(QStringLiteral("paceMax"), QStringLiteral("3"));
    p.setPaceSetting(QStringLiteral("passPause"), QStringLiteral("-5"));
    p.setPaceSetting(QStringLiteral("skipAnswered"), QStringLiteral("yes"));
    const Pace pace = p.readPace();
    EXPECT_EQ(pace.pauseMinSeconds, 3);  // the bounds given the wrong way round
    EXPECT_EQ(pace.pauseMaxSeconds, 7);
    EXPECT_EQ(pace.passPauseSeconds, 0);
    EXPECT_FALSE(pace.skipAnswered);
    EXPECT_TRUE(f.logLines().contains(QStringLiteral("недопустимое значение GIRL/passPause = \"-5\", не учитывается")));
    // A settings file of today keeps its keys: nothing is written for the defaults.
    Settings settings(f.app->settings().path());
    EXPECT_TRUE(settings.readSetting(QStringLiteral("GIRL"), QStringLiteral("dailyCap")).isEmpty());
}

namespace {

// A clock the test sets: the daily window reads the time of day from it.
struct SetClock {
    std::shared_ptr<QDateTime> now = std::make_shared<QDateTime>(QDate(2026, 12, 14), QTime(8, 59));
    Clock clock() const
    {
        return [now = now] { return *now; };
    }
    void at(int hour, int minute) { now->setTime(QTime(hour, minute)); }
};

} // namespace

TEST(DailyWindow, StartsALoggedInProfileAndStopsItAtItsTimes)
{
    SetClock time;
    EngineFixture f(EngineFixture::defaultScenario(), time.clock());
    ProfileSession &p = f.app->first();
    p.RefreshObjTimer.stop();  // the test runs the refresh itself
    EXPECT_THROW(p.setDailyWindow(QStringLiteral("9:00"), QStringLiteral("25:00")), VelarionError);
    p.setDailyWindow(QStringLiteral("09:00"), QStringLiteral("18:00"));
    f.loginAndGetTemplates();
    f.tick({0});

    p.RefreshObjTimerTimer();
    EXPECT_FALSE(p.runInProgress());
    time.at(9, 0);
    p.RefreshObjTimerTimer();
    EXPECT_TRUE(p.runInProgress());
    EXPECT_TRUE(f.logLines().contains(QStringLiteral("начало рассылки по расписанию")));
    ASSERT_TRUE(f.waitForLogLine(QStringLiteral("мужчины онлайн получены")));

    time.at(18, 0);
    p.RefreshObjTimerTimer();
    f.waitTask(TaskName::run);
    EXPECT_EQ(p.lastRunEnd(), RunEnd::stop);
    EXPECT_EQ(f.requestsTo("/lady/logout.php").size(), 1u);

    // Once a day: a later refresh on the same day starts nothing.
    time.at(9, 30);
    p.RefreshObjTimerTimer();
    EXPECT_FALSE(p.runInProgress());
}

TEST(DailyWindow, AProfileNotLoggedInIsToldAndGetsItsCaptcha)
{
    SetClock time;
    EngineFixture f(EngineFixture::defaultScenario(), time.clock());
    ProfileSession &p = f.app->first();
    p.RefreshObjTimer.stop();
    f.view.setEdit1(QStringLiteral("C100200"));
    ASSERT_TRUE(f.waitFor(&ProfileSession::captchaShown));
    p.setDailyWindow(QStringLiteral("09:00"), QString());
    QStringList notices;
    QObject::connect(f.app.get(), &Velarion::profileNotice, [&notices](ProfileSession *, const QString &text) { notices << text; });

    time.at(9, 1);
    p.RefreshObjTimerTimer();
    EXPECT_FALSE(p.runInProgress());
    EXPECT_EQ(notices, QStringList(QStringLiteral("Пора начинать рассылку, введите код с картинки")));
    EXPECT_TRUE(f.waitFor(&ProfileSession::captchaShown));
}

// Start-up, the log levels, the men search's faults and responsiveness, through the whole engine.

#include "engine_fixture.h"
#include "core/codepage.h"
#include "site/men_online.h"
#include "site/site_connection.h"
#include "storage/activity_log.h"

#include <QDir>
#include <QFile>
#include <QTimer>
#include <qcoro/qcorotimer.h>

using namespace std::chrono_literals;

namespace {

TEST(StartUp, FolderWithoutWriteRightsIsRefused)
{
    TempProgramDir dir;
    QDir().mkpath(dir.file(QStringLiteral("chk.tmp")));  // the write probe cannot create its file
    FakeView view;
    Velarion app(view, dir.options());
    EXPECT_FALSE(app.FormCreate());
    ASSERT_EQ(view.messages.size(), 1);
    EXPECT_EQ(view.messages[0], QStringLiteral("Для работы программы необходимы права на запись в папку \"") + dir.path()
                                    + QStringLiteral("\""));
    EXPECT_TRUE(view.hidden);
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("velarion.ini"))));
}

TEST(StartUp, LogLevelsReachTheirPlaces)
{
    EngineFixture f;
    f.view.e1.clear();
    f.view.memo.clear();
    f.view.statusHistory.clear();
    f.app->writeLog(QStringLiteral("one"), 1);
    f.app->writeLog(QStringLiteral("two"), 2);
    f.app->writeLog(QStringLiteral("three"), 3);
    f.app->writeLog(QStringLiteral("zero"), 0);
    f.app->writeLog(QStringLiteral("four"), 4);
    EXPECT_EQ(f.logLines(), (QStringList{QStringLiteral("one"), QStringLiteral("three")}));
    EXPECT_EQ(f.view.statusHistory, (QStringList{QStringLiteral("two"), QStringLiteral("three")}));
    EXPECT_TRUE(f.view.memo[0].endsWith(QStringLiteral(" (): one")));
    QFile log(f.app->log().fileFor(f.app->clock()));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    EXPECT_TRUE(text.contains(" (): one\r\n"));
    EXPECT_TRUE(text.contains(toAnsi(QStringLiteral(" (): three\r\n"))));
    for (const char *absent : {"two", "zero", "four"})
        EXPECT_FALSE(text.contains(absent)) << absent;
}

demo::Scenario faulty(const std::function<void(demo::Scenario &)> &change)
{
    auto s = EngineFixture::defaultScenario();
    change(s);
    return s;
}

TEST(MenSearch, FaultsAreRetriedAfterThePause)
{
    for (const auto &change : std::vector<std::function<void(demo::Scenario &)>>{
             [](demo::Scenario &s) { s.menPageFailures = 1; },
             [](demo::Scenario &s) { s.malformedMenBlock = true; }}) {
        EngineFixture f(faulty(change));
        f.loginAndGetTemplates();
        f.app->state.mailingActive = true;
        if (f.site.requests().empty())
            FAIL();
        QTimer heal;
        heal.setSingleShot(true);
        QObject::connect(&heal, &QTimer::timeout, &heal, [&f] {
            f.site.update([](demo::Scenario &s) { s.malformedMenBlock = false; });
        });
        heal.start(1000);
        const menArr men = f.searchMen();
        EXPECT_EQ(men.size(), 3);
        EXPECT_TRUE(f.logLines().contains(QStringLiteral("ошибка получения мужчин онлайн. повтор через 5 сек.")));
        EXPECT_EQ(f.logLines().last(), QStringLiteral("мужчины онлайн получены"));
        EXPECT_EQ(f.view.men.size(), 3);
    }
}

TEST(MenSearch, StopDuringThePauseEndsTheRepetitions)
{
    EngineFixture f(faulty([](demo::Scenario &s) { s.menPageFailures = 100; }));
    f.loginAndGetTemplates();
    f.app->state.mailingActive = true;
    QTimer stop;
    stop.setSingleShot(true);
    QObject::connect(&stop, &QTimer::timeout, &stop, [&f] { f.app->state.mailingActive = false; });
    stop.start(500);
    EXPECT_TRUE(f.searchMen().isEmpty());
    EXPECT_EQ(f.requestsTo("/lady/online.php").size(), 2u);  // the login's redirect and one search
}

TEST(Responsiveness, AStalledAnswerLeavesTheRefreshTicking)
{
    auto scenario = EngineFixture::defaultScenario();
    scenario.pathDelayMs["/lady/login.php"] = 3000;
    EngineFixture f(scenario);
    f.typeLogin();
    int refreshes = 0;
    QObject::connect(&f.app->RefreshObjTimer, &QTimer::timeout, [&refreshes] { ++refreshes; });
    f.getTemplates();
    EXPECT_GE(refreshes, 2);
    EXPECT_TRUE(f.app->state.loggedIn);
}

// A hostile site: an answer that trickles in is cut off by the request deadline, and Stop pressed
// meanwhile ends the run once it is.
TEST(HostileSite, ATricklingSearchFailsAtTheDeadline)
{
    for (const bool stop : {false, true}) {
        EngineFixture f;
        f.loginAndGetTemplates();  // the login's redirect reads the men page too: it trickles only from now on
        f.tick({0});
        f.site.update([](demo::Scenario &s) { s.pathTrickleMs["/lady/online.php"] = 100; });
        f.app->site().setRequestDeadline(1500);  // stands for the minute a real run allows
        if (stop) {
            f.app->Button1Click();
            f.app->Button1Click();  // Stop while the search trickles
            f.waitTask(TaskName::run);
            EXPECT_EQ(f.requestsTo("/lady/logout.php").size(), 1u);
        } else {
            f.app->state.mailingActive = true;
            QTimer heal;
            heal.setSingleShot(true);
            QObject::connect(&heal, &QTimer::timeout, &heal, [&f] {
                f.site.update([](demo::Scenario &s) { s.pathTrickleMs.clear(); });
            });
            heal.start(500);
            EXPECT_EQ(f.searchMen().size(), 3);  // the repetition after the cut-off succeeds
        }
        EXPECT_TRUE(f.logLines().contains(QStringLiteral("ошибка получения мужчин онлайн. повтор через 5 сек.")));
    }
}

} // namespace

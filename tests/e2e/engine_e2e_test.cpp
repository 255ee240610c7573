// Start-up, the log levels, the men search's faults and responsiveness, through the whole engine.

#include "engine_fixture.h"
#include "core/codepage.h"
#include "site/men_online.h"
#include "site/site_connection.h"
#include "storage/activity_log.h"

#include <QDir>
#include <QFile>
#include <QThreadPool>
#include <QTimer>
#include <QUrlQuery>
#include <qcoro/qcorotimer.h>
#include <atomic>
#include <optional>

using namespace std::chrono_literals;

namespace {

TEST(StartUpE2E, FolderWithoutWriteRightsIsRefused)
{
    TempProgramDir dir;
    QDir().mkpath(dir.file(QStringLiteral("chk.tmp")));  // the write probe cannot create its file
    FakeView view;
    VirtualTime time;
    Velarion app(view, dir.options(), systemClock(), time);
    EXPECT_FALSE(app.start());
    ASSERT_EQ(view.messages.size(), 1);
    EXPECT_EQ(view.messages[0], QStringLiteral("Для работы программы необходимы права на запись в папку \"") + dir.path()
                                    + QStringLiteral("\""));
    EXPECT_TRUE(view.hidden);
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("velarion.ini"))));
}

TEST(StartUpE2E, LogLevelsReachTheirPlaces)
{
    EngineFixture f;
    f.view.profileIdText.clear();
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

const QString searchFailedLine = QStringLiteral("ошибка получения мужчин онлайн. повтор через 5 сек.");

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
             [](demo::Scenario &s) { s.malformedMenBlock = true; },
             [](demo::Scenario &s) { s.brokenChunkedMenPages = 1; }}) {
        EngineFixture f(faulty(change));
        f.loginAndGetTemplates();
        f.app->first().state.mailingActive = true;
        if (f.site.requests().empty())
            FAIL();
        auto search = f.startMenSearch();
        ASSERT_TRUE(f.waitForLogLine(searchFailedLine));
        f.site.update([](demo::Scenario &s) { s.malformedMenBlock = false; });
        f.advance(5s);
        const menArr men = f.run(std::move(search));
        EXPECT_EQ(men.size(), 3);
        EXPECT_EQ(f.logLines().count(searchFailedLine), 1);
        EXPECT_EQ(f.logLines().last(), QStringLiteral("мужчины онлайн получены"));
        EXPECT_EQ(f.view.men.size(), 3);
    }
}

// The site closes connections idle for 5 s, as Apache does; the retry comes after the 5 s pause,
// on a connection that old, and must not be lost with it.
TEST(MenSearch, ASearchThatFailedOnceSucceedsAtItsFirstRetry)
{
    EngineFixture f(faulty([](demo::Scenario &s) {
        s.idleCloseSeconds = 5;
        s.menPageFailures = 1;
    }));
    f.loginAndGetTemplates();
    f.app->first().state.mailingActive = true;
    auto search = f.startMenSearch();
    ASSERT_TRUE(f.waitForLogLine(searchFailedLine));
    // The pause passes for the program and the site alike.
    f.site.letTimePass(5s);
    f.advance(5s);
    EXPECT_EQ(f.run(std::move(search)).size(), 3);
    EXPECT_EQ(f.logLines().count(searchFailedLine), 1);
    EXPECT_EQ(f.site.idleDrops(), 0);
    EXPECT_TRUE(f.app->first().state.mailingActive);
}

TEST(MenSearch, StopDuringThePauseEndsTheRepetitions)
{
    EngineFixture f(faulty([](demo::Scenario &s) { s.menPageFailures = 100; }));
    f.loginAndGetTemplates();
    f.app->first().state.mailingActive = true;
    auto search = f.startMenSearch();
    ASSERT_TRUE(f.waitForLogLine(searchFailedLine));
    f.app->first().state.mailingActive = false;  // Stop during the pause
    f.advance(5s);
    EXPECT_TRUE(f.run(std::move(search)).isEmpty());
    EXPECT_EQ(f.requestsTo("/lady/online.php").size(), 2u);  // the login's redirect and one search
}

TEST(Responsiveness, AStalledAnswerLeavesTheRefreshTicking)
{
    EngineFixture f;
    f.typeLogin();
    int refreshes = 0;
    QObject::connect(&f.app->first().refreshTimer, &SourceTimer::timeout, [&refreshes] { ++refreshes; });
    f.site.closeGate("/lady/login.php");
    ASSERT_TRUE(f.app->first().getTemplates());
    ASSERT_TRUE(waitUntil([&f] { return f.site.waitingAtGate("/lady/login.php") > 0; }));
    const std::chrono::milliseconds tick(f.app->first().refreshTimer.interval());
    for (int i = 1; i <= 2; ++i) {
        f.advance(tick);
        EXPECT_TRUE(waitUntil([&] { return refreshes >= i; }));  // the event loop turns meanwhile
    }
    f.site.openGate("/lady/login.php");
    f.waitTask(TaskName::retrieval);
    EXPECT_GE(refreshes, 2);
    EXPECT_TRUE(f.app->first().state.loggedIn);
}

// A hostile site: an answer that trickles in is cut off by the request deadline, and Stop pressed
// meanwhile ends the run once it is.
TEST(HostileSite, ATricklingSearchFailsAtTheDeadline)
{
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop);
        EngineFixture f;
        f.loginAndGetTemplates();  // the login's redirect reads the men page too: it trickles only from now on
        f.tick({0});
        f.site.update([](demo::Scenario &s) { s.pathTrickleMs["/lady/online.php"] = 100; });
        f.site.clearRecords();
        const auto searchReachedTheSite = [&f] { return !f.requestsTo("/lady/online.php").empty(); };
        std::optional<QCoro::Task<menArr>> search;
        if (stop) {
            f.app->first().startOrStopRun();
            f.app->first().startOrStopRun();  // Stop while the search trickles
        } else {
            f.app->first().state.mailingActive = true;
            search = f.startMenSearch();
        }
        ASSERT_TRUE(waitUntil(searchReachedTheSite));
        f.advance(std::chrono::milliseconds(SiteConnection::defaultRequestDeadlineMs));
        ASSERT_TRUE(f.waitForLogLine(searchFailedLine));
        EXPECT_TRUE(f.logLines().contains(QStringLiteral("ошибка получения мужчин онлайн: сайт не ответил вовремя (no complete answer within 60000 ms from ")
                                          + QString::fromStdString(f.site.baseUrl()) + QStringLiteral("/lady/online.php)")));
        f.site.update([](demo::Scenario &s) { s.pathTrickleMs.clear(); });
        f.advance(5s);
        if (stop) {
            f.waitTask(TaskName::run);
            EXPECT_EQ(f.requestsTo("/lady/logout.php").size(), 1u);
        } else {
            EXPECT_EQ(f.run(std::move(*search)).size(), 3);  // the repetition after the cut-off succeeds
        }
    }
}

// A hostile site: deep nesting after a page's content. The reader takes on 100,000 nested divs
// laid out as the site writes its markup; twice as many cost more than it reads.
constexpr int deepButReadable = 100000;
constexpr int tooCostly = 200000;

const QString refusedPage = QStringLiteral("the page's markup is too large or nested too deeply to read");

// Presses Stop on the window's thread once the nth men search has reached the site.
void stopAtSearch(EngineFixture &f, int n)
{
    auto searches = std::make_shared<std::atomic<int>>(0);
    Velarion *app = f.app.get();
    f.site.setOnRequest([app, n, searches](const demo::RecordedRequest &r) {
        if (r.path == "/lady/online.php" && r.method == "POST" && ++*searches == n)
            QMetaObject::invokeMethod(app, [app] { app->first().startOrStopRun(); }, Qt::QueuedConnection);
    });
}

std::vector<std::string> lettersTo(const EngineFixture &f)
{
    std::vector<std::string> men;
    for (const auto &r : f.requestsTo("/lady/send_letter.php"))
        men.push_back(QUrlQuery(QString::fromStdString(r.query)).queryItemValue(QStringLiteral("manid")).toStdString());
    return men;
}

TEST(HostileSite, ADeeplyNestedMenPageIsReadOrRefused)
{
    for (const int divs : {deepButReadable, tooCostly}) {
        SCOPED_TRACE(divs);
        const bool readable = divs == deepButReadable;
        EngineFixture f;
        f.loginAndGetTemplates();
        f.tick({0});
        f.site.update([divs](demo::Scenario &s) { s.pathNestedDivs["/lady/online.php"] = divs; });
        f.site.clearRecords();
        f.view.memo.clear();
        // The second search: after a pass over the men, or after the pause that follows a refusal.
        stopAtSearch(f, 2);
        f.app->first().startOrStopRun();
        if (!readable) {
            for (int pause = 1; pause <= 2; ++pause) {
                ASSERT_TRUE(f.waitForLogLines(searchFailedLine, pause));
                f.advance(5s);
            }
        }
        f.waitTask(TaskName::run);
        f.site.setOnRequest({});
        const QStringList lines = f.logLines();
        if (readable) {
            EXPECT_EQ(lettersTo(f), (std::vector<std::string>{"M1001", "M1002", "M1003"}));
            EXPECT_EQ(f.site.sentMails().size(), 3u);
            EXPECT_FALSE(lines.contains(searchFailedLine));
        } else {
            EXPECT_TRUE(f.requestsTo("/lady/send_letter.php").empty());
            EXPECT_EQ(lines.count(searchFailedLine), 2);
            EXPECT_EQ(lines.count(QStringLiteral("ошибка получения мужчин онлайн: сбой (") + refusedPage + u')'), 2);  // and why
        }
        EXPECT_EQ(f.requestsTo("/lady/online.php").size(), 2u);
        EXPECT_EQ(f.requestsTo("/lady/logout.php").size(), 1u);
        EXPECT_EQ(lines.last(), QStringLiteral("разлогинились"));
        EXPECT_FALSE(f.app->first().state.mailingActive);
    }
}

// The template pages are read on a worker: while the nested page is read, the window's thread
// goes on turning its event loop.
TEST(HostileSite, ADeeplyNestedTemplatePageIsReadOffTheWindowsThread)
{
    struct Case {
        std::string path;
        int divs;
        bool readable;
    };
    for (const Case &c : {Case{"/lady/admire_tpl.php", deepButReadable, true}, Case{"/lady/browse.php", tooCostly, false}}) {
        SCOPED_TRACE(c.path);
        auto scenario = EngineFixture::defaultScenario();
        scenario.pathNestedDivs[c.path] = c.divs;
        EngineFixture f(scenario);
        // From the nested page's request to the next request, the only work on a worker is its reading.
        auto reading = std::make_shared<std::atomic<bool>>(false);
        f.site.setOnRequest([reading, path = c.path](const demo::RecordedRequest &r) { *reading = r.path == path; });
        int turnsWhileReading = 0;
        QTimer turns;
        QObject::connect(&turns, &QTimer::timeout, &turns, [&] {
            if (*reading && QThreadPool::globalInstance()->activeThreadCount() > 0)
                ++turnsWhileReading;
        });
        turns.start(0);
        f.loginAndGetTemplates();
        turns.stop();
        f.site.setOnRequest({});
        EXPECT_GT(turnsWhileReading, 0);
        if (c.readable) {
            EXPECT_EQ(f.view.templates.size(), 3);
            EXPECT_TRUE(f.view.errors.isEmpty());
            EXPECT_EQ(f.logLines().last(), QStringLiteral("шаблоны получены. выберите шаблон(ы) для отправки"));
        } else {
            EXPECT_TRUE(f.view.templates.isEmpty());
            ASSERT_EQ(f.view.errors.size(), 1);
            EXPECT_TRUE(f.view.errors[0].startsWith(QStringLiteral("get-templates: ")));
            EXPECT_EQ(f.logLines().last(), QStringLiteral("get-templates: сбой (") + refusedPage + u')');
            EXPECT_EQ(f.requestsTo("/lady/browse.php").size(), 1u);
        }
        EXPECT_FALSE(f.app->first().retrievalInProgress());
    }
}

} // namespace

// The agency's lists across machines on one throwaway PostgreSQL server: a man blocked for the
// agency on one machine gets no request from another, even while the server is away (the copy
// kept in the program folder counts then), a run picks up a block made while it goes, and a
// profile that skips them passes over the men the agency wrote today or who are at their daily
// limit, and nobody when the skip is off.

#include "engine_fixture.h"
#include "letters_asked.h"
#include "pg_server.h"

#include "history/attempt_outcome.h"
#include "history/server_history_store.h"
#include "storage/settings.h"

#include <QFile>

using namespace std::chrono_literals;

namespace {

// The message of the VelarionError the task ends with; empty when it ends without one. (A task that
// throws would leave QCoro::waitFor waiting.)
QCoro::Task<QString> failureOf(QCoro::Task<> task)
{
    try {
        co_await std::move(task);
    } catch (const VelarionError &e) {
        co_return e.message();
    }
    co_return QString();
}

// The memo's lines that start with text.
QStringList linesStarting(const EngineFixture &f, const QString &text)
{
    QStringList found;
    for (const QString &line : f.logLines()) {
        if (line.startsWith(text))
            found << line;
    }
    return found;
}

class AgencyLists : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const QString reason = PgServer::missingReason(); !reason.isEmpty())
            GTEST_SKIP() << reason.toStdString();
        ASSERT_TRUE(server.ok() && server.start()) << server.failure().toStdString();
    }

    // A machine of the agency: an engine on a program folder of its own, called name.
    std::unique_ptr<EngineFixture> machine(const QString &name, demo::Scenario scenario = endingAfter(4))
    {
        auto f = std::make_unique<EngineFixture>(std::move(scenario), server.uri());
        f->app->settings().write(Setting::machineName, name);
        return f;
    }

    // Blocks a man for the agency from machine f, as its profile profileId.
    static void blockForAgency(EngineFixture &f, const QString &profileId, const QString &man)
    {
        f.view.profileIdText = profileId;
        f.run(f.app->first().blockManForAgency(man));
    }

    void loginAndRun(EngineFixture &f)
    {
        f.loginAndGetTemplates();
        f.tick({0, 1, 2});
        f.runToEnd();
    }

    PgServer server;
};

TEST_F(AgencyLists, AManBlockedOnOneMachineIsNeverMailedFromAnotherEvenWithTheServerAway)
{
    auto a = machine(QStringLiteral("Стол 1"));
    blockForAgency(*a, QStringLiteral("C100201"), QStringLiteral(" M1001 "));
    EXPECT_TRUE(a->logLines().contains(QStringLiteral("мужчина M1001 добавлен в чёрный список агентства")));
    {
        PgSession db(server.address());
        EXPECT_EQ(db.count(QStringLiteral("SELECT COUNT(*) FROM agency_blocks WHERE man = 'M1001' AND "
                                          "blocked_by = 'Стол 1' AND profile = 'C100201'")),
                  1);
    }
    blockForAgency(*a, QStringLiteral("C100201"), QStringLiteral("M1001"));  // once is enough
    EXPECT_EQ(linesStarting(*a, QStringLiteral("мужчина M1001 уже в чёрном списке агентства (машина «Стол 1», анкета C100201, ")).size(), 1);

    auto b = machine(QStringLiteral("Стол 2"));
    loginAndRun(*b);
    const QStringList men = menAskedFor(*b);
    ASSERT_FALSE(men.isEmpty());
    EXPECT_FALSE(men.contains(QStringLiteral("M1001")));
    EXPECT_FALSE(linesStarting(*b, QStringLiteral("мужчина M1001 пропущен: в чёрном списке агентства (машина «Стол 1», "
                                                  "анкета C100201, "))
                     .isEmpty())
        << b->logLines().join(u'\n').toStdString();
    EXPECT_EQ(b->app->first().lastRunEnd(), RunEnd::profileMaximum);
    const QString copy = b->dir.file(QStringLiteral("agency-blocks.json"));
    ASSERT_TRUE(QFile::exists(copy));

    // The server away: a machine whose folder holds that copy honours it.
    ASSERT_TRUE(server.stop());
    auto c = machine(QStringLiteral("Стол 3"));
    ASSERT_TRUE(QFile::copy(copy, c->dir.file(QStringLiteral("agency-blocks.json"))));
    loginAndRun(*c);
    EXPECT_FALSE(menAskedFor(*c).isEmpty());
    EXPECT_FALSE(menAskedFor(*c).contains(QStringLiteral("M1001")));
    EXPECT_FALSE(linesStarting(*c, QStringLiteral("мужчина M1001 пропущен: в чёрном списке агентства (машина «Стол 1»")).isEmpty());
    EXPECT_EQ(linesStarting(*c, QStringLiteral("чёрный список агентства не прочитан с сервера, действует копия от ")).size(), 1)
        << c->logLines().join(u'\n').toStdString();

    // Nor can a man be blocked for the agency then: the operator hears why.
    const QString refusal = c->run(failureOf(c->app->first().blockManForAgency(QStringLiteral("M1003"))));
    EXPECT_TRUE(refusal.startsWith(QStringLiteral("Мужчина M1003 не добавлен в чёрный список агентства: сервер "
                                                  "агентства не ответил или отказал (")))
        << refusal.toStdString();
}

TEST_F(AgencyLists, ARunPicksUpABlockMadeWhileItGoes)
{
    auto a = machine(QStringLiteral("Стол 1"));
    auto b = machine(QStringLiteral("Стол 2"), EngineFixture::defaultScenario());
    ProfileSession &profile = b->app->first();
    profile.settings().write(Setting::paceMin, QStringLiteral("600"));
    profile.settings().write(Setting::paceMax, QStringLiteral("600"));
    b->loginAndGetTemplates();
    b->tick({0, 1, 2});
    profile.startOrStopRun();
    const QString pause = QStringLiteral("пауза между письмами 600 сек.");
    ASSERT_TRUE(b->waitForLogLine(pause));
    EXPECT_EQ(menAskedFor(*b), QStringList{QStringLiteral("M1001")});

    blockForAgency(*a, QStringLiteral("C100201"), QStringLiteral("M1003"));
    b->advance(3min);  // the run reads the agency's lists again every few minutes
    ASSERT_TRUE(waitUntil([&] { return !profile.agencyBlocks().isEmpty(); }));
    b->advance(7min);
    // M1002's letter, then M1003 passed over, then the next pass's first man waits his pause.
    ASSERT_TRUE(b->waitForLogLines(pause, 2));
    profile.startOrStopRun();
    b->waitTask(TaskName::run);
    EXPECT_EQ(menAskedFor(*b), (QStringList{QStringLiteral("M1001"), QStringLiteral("M1002")}));
    EXPECT_EQ(linesStarting(*b, QStringLiteral("мужчина M1003 пропущен: в чёрном списке агентства (машина «Стол 1»")).size(), 1);
}

// Machine A's profile C100201 mails M1001 today; another machine's profile met M1003 at his daily
// limit.
TEST_F(AgencyLists, TheSkipOfMenTheAgencyWroteTodayHonoursOtherMachinesAndDoesNothingWhenOff)
{
    demo::Scenario second = EngineFixture::defaultScenario();
    second.accounts = {{"C100201", "secret2", -1, -1, 1}};
    auto a = machine(QStringLiteral("Стол 1"), second);
    a->view.setProfileId(QStringLiteral("C100201"));
    a->advance(std::chrono::milliseconds(a->app->first().captchaTimer.interval()));
    ASSERT_TRUE(a->waitFor(&ProfileSession::captchaShown));
    a->view.setPassword(QStringLiteral("secret2"));
    a->view.setCaptchaCode(QStringLiteral("4711"));
    a->getTemplates();
    a->tick({0});
    a->runToEnd();
    ASSERT_EQ(menAskedFor(*a).value(0), QStringLiteral("M1001"));
    ASSERT_TRUE(a->run(a->app->history()->agencyUploaded()));
    {
        ServerHistoryStore other(server.address());
        other.sendAttempts({OriginatedAttempt{
            1, RowOrigin{QStringLiteral("m-3"), QStringLiteral("third-pc")}, QDateTime::currentDateTimeUtc(),
            AttemptRecord{QDateTime::currentDateTime(), 1, QStringLiteral("C100203"), QStringLiteral("M1003"),
                          QStringLiteral("AT0001"), QStringLiteral("A"), Outcome::manDailyLimit, QString()},
            QStringLiteral("m-3/1")}});
    }

    struct Case {
        bool skip;
        QStringList menAsked;
        QStringList skipped;
    };
    const Case cases[] = {
        {true, {QStringLiteral("M1002")},
         {QStringLiteral("мужчина M1001 пропущен: сегодня уже получил письмо агентства (анкета C100201)"),
          QStringLiteral("мужчина M1003 пропущен: сегодня уже получил максимум писем (ответ сайта анкете C100203)")}},
        {false, {QStringLiteral("M1001"), QStringLiteral("M1002"), QStringLiteral("M1003"), QStringLiteral("M1001")}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.skip ? "skip on" : "skip off");
        auto b = machine(QStringLiteral("Стол 2"), endingAfter(c.skip ? 1 : 3));
        ProfileSession &profile = b->app->first();
        if (c.skip)
            profile.settings().write(Setting::skipAgencyWritten, QStringLiteral("1"));
        b->loginAndGetTemplates();
        b->tick({0, 1, 2});
        profile.startOrStopRun();
        if (c.skip) {
            // The second pass finds everybody written today, M1002 by this run: it waits, and is stopped.
            ASSERT_TRUE(b->waitForLogLine(QStringLiteral("пауза перед новым поиском 60 сек.")));
            profile.startOrStopRun();
        }
        b->waitTask(TaskName::run);
        EXPECT_EQ(menAskedFor(*b), c.menAsked);
        QStringList skipped;  // and any word of the agency's lists
        for (const QString &line : b->logLines()) {
            if (line.contains(QStringLiteral("пропущен")) || line.contains(QStringLiteral("списки агентства"))
                || line.contains(QStringLiteral("список агентства")) || line.contains(QStringLiteral("сервера агентства")))
                skipped << line;
        }
        skipped.removeDuplicates();
        if (c.skip)
            skipped.removeAll(QStringLiteral("мужчина M1002 пропущен: сегодня уже получил письмо агентства (анкета C100200)"));
        EXPECT_EQ(skipped, c.skipped);
    }
}

TEST(AgencyListsWithoutServer, ABlockForTheAgencyIsRefusedWithWhyAndTheSkipChangesNothing)
{
    EngineFixture f(endingAfter(4));
    f.view.profileIdText = QStringLiteral("C100200");
    EXPECT_EQ(f.run(failureOf(f.app->first().blockManForAgency(QStringLiteral("M1001")))),
              QStringLiteral("Мужчина M1001 не добавлен в чёрный список агентства: сервер агентства не задан, а список "
                             "агентства хранится на нём. Чёрный список этой анкеты работает и без сервера."));
    // A server saved now serves from the next start: until then this program has none.
    HistoryServerAddress saved;
    saved.host = QStringLiteral("127.0.0.1");
    saved.database = QStringLiteral("agency");
    saved.user = QStringLiteral("agent");
    f.app->storeHistoryServer(saved);
    EXPECT_TRUE(f.app->historyServer().isSet());
    EXPECT_TRUE(f.run(failureOf(f.app->first().blockManForAgency(QStringLiteral("M1001")))).contains(u"сервер агентства не задан"));
    f.app->first().settings().write(Setting::skipAgencyWritten, QStringLiteral("1"));
    f.loginAndGetTemplates();
    f.tick({0, 1, 2});
    f.runToEnd();
    EXPECT_EQ(menAskedFor(f).size(), 5);
    EXPECT_EQ(f.logLines().filter(QStringLiteral("агентств")),
              QStringList{QStringLiteral("пропуск мужчин, которым агентство уже писало сегодня, не действует: сервер "
                                         "агентства не задан")});
    EXPECT_FALSE(QFile::exists(f.dir.file(QStringLiteral("agency-blocks.json"))));
}

} // namespace

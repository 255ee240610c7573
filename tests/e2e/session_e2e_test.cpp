// A session the site ends while a run goes on: its pages become the site's login page, and the
// run ends at the first of them instead of sending blind requests or reporting "no men".

#include "engine_fixture.h"
#include "history/history.h"
#include "history/history_records.h"
#include "mailing/send_mail.h"
#include "site/captcha_login.h"
#include "site/template_retrieval.h"

#include <QCoroSignal>

using namespace std::chrono_literals;

namespace {

struct SessionEndCase {
    const char *name;
    int mailsBeforeEnd;      // the site ends the session after this many mails
    std::string firstAfter;  // the one page asked for in the ended session
};

class SiteEndsSession : public ::testing::TestWithParam<SessionEndCase> {};

std::vector<demo::RecordedRequest> inEndedSession(const EngineFixture &f)
{
    std::vector<demo::RecordedRequest> after;
    for (const demo::RecordedRequest &r : f.site.requests()) {
        if (r.endedSession && r.path != "/gif_auth.php")  // the new captcha is asked for on purpose
            after.push_back(r);
    }
    return after;
}

TEST_P(SiteEndsSession, TheRunEndsAtTheFirstLoginPage)
{
    demo::Scenario scenario = EngineFixture::defaultScenario();  // three men
    scenario.sessionEndsAfterMails = GetParam().mailsBeforeEnd;
    EngineFixture f(scenario);
    f.loginAndGetTemplates();
    f.tick({0, 1, 2});
    f.site.clearRecords();
    f.view.memo.clear();
    QStringList notices;
    QObject::connect(&f.app->first(), &ProfileSession::notice, &f.app->first(),
                     [&notices](const QString &text) { notices << text; });

    f.runToEnd();

    const std::vector<demo::RecordedRequest> after = inEndedSession(f);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after.front().path, GetParam().firstAfter);
    EXPECT_TRUE(f.requestsTo("/lady/logout.php").empty());  // the site has logged the profile out itself
    EXPECT_EQ(f.site.sentMails().size(), size_t(GetParam().mailsBeforeEnd));

    const QStringList lines = f.logLines();
    EXPECT_TRUE(lines.contains(QStringLiteral("сайт завершил сеанс анкеты"))) << lines.join(u'\n').toStdString();
    EXPECT_FALSE(lines.contains(QStringLiteral("неизвестный ответ от сервера")));
    EXPECT_FALSE(lines.contains(QStringLiteral("мужчины, удовлетворяющие критериям не найдены")));
    EXPECT_FALSE(lines.contains(QStringLiteral("ошибка получения мужчин онлайн. повтор через 5 сек.")));

    ProfileSession &session = f.app->first();
    EXPECT_FALSE(session.state.mailingActive);
    EXPECT_FALSE(session.state.templatesRequested);  // the templates are to be fetched after a new login
    EXPECT_EQ(session.lastRunEnd(), RunEnd::sessionLost);
    ASSERT_FALSE(f.view.runSummaries.isEmpty());
    EXPECT_EQ(f.view.runSummaries.last().endReason, RunEnd::sessionLost);
    EXPECT_EQ(f.view.runSummaries.last().sent, GetParam().mailsBeforeEnd);
    const std::optional<RunRecord> run = f.run(f.app->history()->lastRun());
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->endReason, RunEnd::sessionLost);

    // The operator is told, and a new captcha comes for the next login.
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices.front().startsWith(QStringLiteral("Сайт завершил сеанс анкеты."))) << notices.front().toStdString();
    EXPECT_EQ(session.loginProblem(), notices.front());
    const int captchasBefore = f.view.captchaCount;
    f.advance(std::chrono::milliseconds(session.captchaTimer.interval()));
    ASSERT_TRUE(f.waitFor(&ProfileSession::captchaShown));
    EXPECT_EQ(f.view.captchaCount, captchasBefore + 1);
    EXPECT_EQ(inEndedSession(f).size(), 1u);  // nothing else went out for the ended session
}

INSTANTIATE_TEST_SUITE_P(
    Pages, SiteEndsSession,
    ::testing::Values(SessionEndCase{"letterForm", 2, "/lady/send_letter.php"},
                      // every man of the pass was mailed: the next search meets the login page
                      SessionEndCase{"menSearch", 3, "/lady/online.php"}),
    [](const auto &info) { return std::string(info.param.name); });

// The kind of failure task ends with; Failure::other when it ends without one. (A task that throws
// is never waited for to its end directly.)
template<typename T>
QCoro::Task<Failure> failureOf(QCoro::Task<T> task)
{
    try {
        co_await std::move(task);
    } catch (const VelarionError &e) {
        co_return e.kind();
    }
    co_return Failure::other;
}

// Logged out behind the program's back, the site sends every page of the profile to its login
// address: each routine that reads such a page says the session ended, distinct from a page it
// does not know, before asking for anything more.
TEST(SessionE2E, EveryPageOfTheProfileTellsTheLoginPageApart)
{
    EngineFixture f;
    f.loginAndGetTemplates();
    f.tick({0});
    ProfileSession &session = f.app->first();
    f.run(logout(session.site(), f.app->logFn(), QStringLiteral("C100200")));
    const ListSink none{[] {}, [](const QString &) {}};

    f.site.clearRecords();
    EXPECT_EQ(f.run(failureOf(f.startMenSearch())), Failure::sessionLost);
    EXPECT_EQ(f.site.requests().size(), 2u);  // the search and its redirect: no repeat
    EXPECT_TRUE(f.view.manLines().isEmpty());

    f.site.clearRecords();
    EXPECT_EQ(f.run(failureOf(
                  getTemplates(session.site(), session.store(), f.app->logFn(), QStringLiteral("C100200"), none))),
              Failure::sessionLost);
    EXPECT_EQ(f.site.requests().size(), 2u);  // the list and its redirect: no detail page

    f.site.clearRecords();
    AttemptInput in;
    in.manId = QStringLiteral("M1001");
    in.womanId = QStringLiteral("C100200");
    const AttemptResult result = f.run(sendAdmirerMail(session.site(), session.store(), f.app->logFn(), in));
    EXPECT_EQ(result.kind, AttemptResult::Kind::failed);
    EXPECT_EQ(result.failureKind, Failure::sessionLost);
    EXPECT_EQ(f.requestsTo("/lady/send_letter.php").size(), 1u);
    EXPECT_TRUE(f.requestsTo("/lady/send_letter_preview.php").empty());
    EXPECT_FALSE(f.logLines().contains(QStringLiteral("неизвестный ответ от сервера")));
}

} // namespace

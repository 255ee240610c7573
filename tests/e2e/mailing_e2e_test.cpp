// Whole mailing runs against the simulated site: filters, passes, Stop, the site's answers.

#include "engine_fixture.h"
#include "engine/operator_errors.h"
#include "storage/template_store.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>
#include <QUrlQuery>
#include <functional>

using namespace std::chrono_literals;

namespace {

using Requests = std::vector<demo::RecordedRequest>;

// Presses Stop (or does act) once, as soon as the site has received what the condition waits for.
class StopWhen {
public:
    StopWhen(EngineFixture &f, std::function<bool(const Requests &)> condition, std::function<void()> act = {})
    {
        if (!act)
            act = [&f] { f.app->first().startOrStopRun(); };
        QObject::connect(&timer, &QTimer::timeout, &timer, [&f, condition, act, this] {
            if (condition(f.site.requests())) {
                timer.stop();
                act();
            }
        });
        timer.start(1);
    }

private:
    QTimer timer;
};

// Holds the site's answers to path after its first letThrough requests there; once one waits for
// its answer, does act (presses Stop unless given) and then lets the answers go.
class WhileAnswerHeld {
public:
    WhileAnswerHeld(EngineFixture &f, const std::string &path, int letThrough = 0, std::function<void()> act = {})
        : acting(f, [&f, path](const Requests &) { return f.site.waitingAtGate(path) > 0; },
                 [&f, path, act] {
                     if (act)
                         act();
                     else
                         f.app->first().startOrStopRun();
                     f.site.openGate(path);
                 })
    {
        f.site.closeGate(path, letThrough);
    }

private:
    StopWhen acting;
};

size_t countOf(const Requests &requests, const std::string &path)
{
    return size_t(std::count_if(requests.begin(), requests.end(), [&](const auto &r) { return r.path == path; }));
}

// Presses Stop while the n-th men search of the run waits for its answer.
class StopDuringSearch : public WhileAnswerHeld {
public:
    // (The login's redirect went to the search page before the run.)
    StopDuringSearch(EngineFixture &f, int n) : WhileAnswerHeld(f, "/lady/online.php", n - 1) {}
};

std::string queryValue(const demo::RecordedRequest &r, const std::string &name)
{
    const QUrlQuery query(QString::fromStdString(r.query));
    return query.queryItemValue(QString::fromStdString(name)).toStdString();
}

// Men and template codes of the letter-form requests, in order.
std::vector<std::string> letters(const EngineFixture &f, const std::string &field)
{
    std::vector<std::string> out;
    for (const auto &r : f.requestsTo("/lady/send_letter.php"))
        out.push_back(queryValue(r, field));
    return out;
}

// Logged in, templates fetched and ticked, ready to start.
void prepare(EngineFixture &f, std::initializer_list<int> ticks = {0, 1, 2})
{
    f.loginAndGetTemplates();
    ASSERT_EQ(f.view.templates.size(), 3);
    f.tick(ticks);
    f.site.clearRecords();
    f.view.memo.clear();
}

const QStringList logoutLines = {QStringLiteral("разлогиниваемся как C100200"), QStringLiteral("разлогинились")};

struct FilterCase {
    int photo;
    std::vector<std::string> men;
};

class PhotoFilter : public ::testing::TestWithParam<FilterCase> {};

TEST_P(PhotoFilter, OnlyMatchingMenGetAnAttempt)
{
    EngineFixture f;
    prepare(f);
    f.view.photo = GetParam().photo;
    StopDuringSearch stop(f, 2);
    f.runToEnd();
    EXPECT_EQ(letters(f, "manid"), GetParam().men);
    EXPECT_EQ(f.app->first().state.sentCount, int(GetParam().men.size()));
    EXPECT_EQ(f.site.sentMails().size(), GetParam().men.size());
    EXPECT_EQ(countOf(f.site.requests(), "/lady/logout.php"), 1u);
    EXPECT_EQ(f.logLines().mid(f.logLines().size() - 2), logoutLines);
    EXPECT_FALSE(f.app->first().state.mailingActive);
}

INSTANTIATE_TEST_SUITE_P(Filters, PhotoFilter,
                         ::testing::Values(FilterCase{0, {"M1001", "M1002", "M1003"}}, FilterCase{1, {"M1001", "M1003"}},
                                           FilterCase{2, {"M1002"}}, FilterCase{3, {}}));

// A man with an ID of 100,000 characters is left out with a log line; the men around him are mailed.
TEST(MailingE2E, AManOverABoundIsLeftOutAndTheOthersMailed)
{
    auto scenario = EngineFixture::defaultScenario();
    scenario.men.insert(scenario.men.begin() + 1, demo::DemoMan{"Eve", std::string(100000, '7'), true});
    EngineFixture f(scenario);
    prepare(f);
    StopDuringSearch stop(f, 2);
    f.runToEnd();
    EXPECT_EQ(letters(f, "manid"), (std::vector<std::string>{"M1001", "M1002", "M1003"}));
    const QStringList lines = f.logLines();
    EXPECT_GE(lines.filter(QStringLiteral("мужчина №2 на странице пропущен: ID из 100000 символов (больше 64)")).size(), 1)
        << lines.join(u'\n').toStdString();
    EXPECT_TRUE(lines.filter(QStringLiteral("ошибка получения мужчин онлайн")).isEmpty());
}

TEST(MailingE2E, TwoPassesRotateTemplatesAndShowCountsBeforeEachAttempt)
{
    EngineFixture f;
    prepare(f);
    StopDuringSearch stop(f, 3);
    f.runToEnd();
    EXPECT_EQ(letters(f, "manid"), (std::vector<std::string>{"M1001", "M1002", "M1003", "M1001", "M1002", "M1003"}));
    EXPECT_EQ(letters(f, "at_code"), (std::vector<std::string>{"AT0002", "AT0003", "AT0001", "AT0002", "AT0003", "AT0001"}));
    QStringList counts;
    for (const QString &s : f.view.statusHistory) {
        if (s.startsWith(QStringLiteral("отправлено: ")))
            counts << s;
    }
    ASSERT_EQ(counts.size(), 6);
    EXPECT_EQ(counts[0], QStringLiteral("отправлено: 0, не отправлено: 0"));
    EXPECT_EQ(counts[5], QStringLiteral("отправлено: 5, не отправлено: 0"));
    EXPECT_EQ(f.app->first().state.sentCount, 6);
}

// Every object a run makes (requests, their deadlines, waits) is gone by its end.
qsizetype objectsAfterRunOf(int mails)
{
    auto scenario = EngineFixture::defaultScenario();
    scenario.profileMax = mails;
    EngineFixture f(scenario);
    prepare(f);
    f.runToEnd();
    EXPECT_EQ(f.app->first().state.sentCount, mails);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return f.app->findChildren<QObject *>().size();
}

TEST(MailingE2E, ObjectsDoNotPileUpOverALongRun)
{
    EXPECT_EQ(objectsAfterRunOf(30), objectsAfterRunOf(2));
}

TEST(MailingE2E, StopDuringAnAttemptFinishesItThenLogsOut)
{
    EngineFixture f;
    prepare(f);
    WhileAnswerHeld stop(f, "/lady/send_letter_preview.php");
    f.runToEnd();
    EXPECT_EQ(letters(f, "manid"), std::vector<std::string>{"M1001"});
    EXPECT_EQ(countOf(f.site.requests(), "/lady/admire_send2.php"), 1u);
    EXPECT_EQ(countOf(f.site.requests(), "/lady/logout.php"), 1u);
    EXPECT_EQ(f.app->first().state.sentCount, 1);
}

// The site went away during the run: Stop's logout cannot reach it. The profile is logged out
// here all the same, so that the get-templates button the error box points to can be used.
TEST(MailingE2E, ALogoutTheSiteCannotTakeStillLogsTheProfileOutHere)
{
    EngineFixture f;
    prepare(f);
    StopWhen siteGoneThenStop(f, [](const Requests &r) { return countOf(r, "/lady/admire_send2.php") >= 1; }, [&f] {
        f.site.stop();
        f.app->first().startOrStopRun();
    });
    f.runToEnd();
    ProfileSession &session = f.app->first();
    ASSERT_EQ(f.view.errors.size(), 1);
    EXPECT_EQ(f.view.errors[0], TaskName::run + QStringLiteral(": ") + operatorMessage(Action::run, Failure::connectionRefused));
    const QStringList lines = f.logLines();
    EXPECT_TRUE(lines.contains(QStringLiteral("разлогиниваемся как C100200")));
    EXPECT_FALSE(lines.contains(QStringLiteral("разлогинились")));
    // Then the reason of the error box, in the memo only.
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines[lines.size() - 2].startsWith(QStringLiteral("выход с сайта не удался: сайт не отвечает (")))
        << lines[lines.size() - 2].toStdString();
    EXPECT_TRUE(lines.last().startsWith(QStringLiteral("start: сайт не отвечает (request to "))) << lines.last().toStdString();
    EXPECT_EQ(f.view.status, QStringLiteral("разлогинились в программе: сайт не ответил на выход"));
    EXPECT_TRUE(f.view.templates.isEmpty());
    EXPECT_TRUE(f.view.men.isEmpty());
    EXPECT_FALSE(session.state.templatesRequested);
    EXPECT_FALSE(session.state.mailingActive);
    EXPECT_TRUE(session.captchaTimer.isActive());
    EXPECT_EQ(session.status(), ProfileStatus::loggedOut);
    session.refreshTick();
    EXPECT_TRUE(f.view.refresh.getTemplatesEnabled);
    EXPECT_FALSE(f.view.refresh.startEnabled);
    EXPECT_EQ(f.view.refresh.startStopCaption(), QStringLiteral("Начать рассылку"));
}

TEST(MailingE2E, StopDuringTheSearchVisitsNobody)
{
    EngineFixture f;
    prepare(f);
    StopDuringSearch stop(f, 1);
    f.runToEnd();
    EXPECT_TRUE(letters(f, "manid").empty());
    EXPECT_EQ(countOf(f.site.requests(), "/lady/logout.php"), 1u);
}

TEST(MailingE2E, ProfileMaximumEndsTheRunWithOneLogout)
{
    auto scenario = EngineFixture::defaultScenario();
    scenario.profileMax = 1;
    EngineFixture f(scenario);
    prepare(f);
    f.runToEnd();
    EXPECT_EQ(letters(f, "manid"), (std::vector<std::string>{"M1001", "M1002"}));
    EXPECT_EQ(countOf(f.site.requests(), "/lady/logout.php"), 1u);
    EXPECT_TRUE(f.app->first().state.runHalted);
    const QStringList lines = f.logLines();
    ASSERT_GE(lines.size(), 4);
    EXPECT_EQ(lines[lines.size() - 4], QStringLiteral("Количество отправленных писем с данной анкеты достигло максимума."));
    EXPECT_EQ(lines[lines.size() - 3], QStringLiteral("Отправка остановлена. Отправлено: 1, не отправлено: 0"));
    EXPECT_EQ(f.view.status, QStringLiteral("разлогинились"));
    EXPECT_TRUE(f.view.statusHistory.contains(QStringLiteral("Отправка остановлена. Отправлено: 1, не отправлено: 0")));
}

struct RefusalCase {
    int code;
    const char *line;
};

class PreviewRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(PreviewRefusal, CountsNotSentAndRepeatsTheTemplateForTheNextMan)
{
    auto scenario = EngineFixture::defaultScenario();
    scenario.manAnswers["M1001"] = {2, GetParam().code};
    EngineFixture f(scenario);
    prepare(f);
    StopDuringSearch stop(f, 2);
    f.runToEnd();
    const auto codes = letters(f, "at_code");
    ASSERT_EQ(codes.size(), 3u);
    EXPECT_EQ(codes[0], codes[1]);
    EXPECT_EQ(f.app->first().state.notSentCount, 1);
    EXPECT_EQ(f.app->first().state.sentCount, 2);
    for (const auto &r : f.requestsTo("/lady/admire_send2.php")) {
        for (const auto &field : r.form)
            EXPECT_FALSE(field.first == "manid" && field.second == "M1001");
    }
    EXPECT_TRUE(f.logLines().contains(QString::fromUtf8(GetParam().line)));
}

INSTANTIATE_TEST_SUITE_P(
    Codes, PreviewRefusal,
    ::testing::Values(RefusalCase{1, "мужчина (M1001) получил максимум писем сегодня."},
                      RefusalCase{4, "данному мужчине (M1001) уже было отправлено письмо"},
                      RefusalCase{5, "запрещено отправлять данному мужчине (M1001)"},
                      RefusalCase{7, "данному мужчине (M1001) уже было отправлено письмо"}),
    [](const auto &info) { return "code" + std::to_string(info.param.code); });

TEST(MailingE2E, QuotaAThenOnlyBTemplates)
{
    auto scenario = EngineFixture::defaultScenario();
    scenario.quotaA = 1;
    EngineFixture f(scenario);
    prepare(f);
    StopDuringSearch stop(f, 3);
    f.runToEnd();
    EXPECT_EQ(letters(f, "at_code"), (std::vector<std::string>{"AT0002", "AT0003", "AT0001", "AT0002", "AT0002", "AT0002"}));
    EXPECT_TRUE(f.logLines().contains(QStringLiteral("отправлено максимум писем (шаблон А) за сегодня.")));
}

TEST(MailingE2E, BothQuotasEndTheRun)
{
    auto scenario = EngineFixture::defaultScenario();
    scenario.quotaA = 0;
    scenario.quotaB = 0;
    EngineFixture f(scenario);
    prepare(f);
    f.runToEnd();
    EXPECT_EQ(letters(f, "at_code"), (std::vector<std::string>{"AT0002", "AT0001"}));
    EXPECT_FALSE(f.app->first().state.mailingActive);
    EXPECT_EQ(countOf(f.site.requests(), "/lady/logout.php"), 1u);
    EXPECT_EQ(f.logLines().mid(f.logLines().size() - 2), logoutLines);
}

TEST(MailingE2E, NoMenFoundEndsWithLogout)
{
    auto scenario = EngineFixture::defaultScenario();
    scenario.men.clear();
    EngineFixture f(scenario);
    prepare(f);
    f.runToEnd();
    const QStringList lines = f.logLines();
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines[lines.size() - 3], QStringLiteral("мужчины, удовлетворяющие критериям не найдены"));
    EXPECT_EQ(lines.mid(lines.size() - 2), logoutLines);
    EXPECT_FALSE(f.app->first().state.mailingActive);
}

TEST(MailingE2E, UnknownConfirmationChangesNoCounter)
{
    auto scenario = EngineFixture::defaultScenario();
    scenario.manAnswers["M1001"] = {3, -1};
    EngineFixture f(scenario);
    prepare(f);
    StopDuringSearch stop(f, 2);
    f.runToEnd();
    EXPECT_TRUE(f.logLines().contains(QStringLiteral("неизвестный ответ от сервера")));
    EXPECT_EQ(f.app->first().state.sentCount, 2);
    EXPECT_EQ(f.app->first().state.notSentCount, 0);
}

TEST(MailingE2E, DroppedConnectionDuringPreviewIsSilentAndRotationAdvances)
{
    auto scenario = EngineFixture::defaultScenario();
    scenario.manAnswers["M1001"] = {2, -2};
    EngineFixture f(scenario);
    prepare(f);
    StopDuringSearch stop(f, 2);
    f.runToEnd();
    EXPECT_EQ(letters(f, "at_code"), (std::vector<std::string>{"AT0002", "AT0003", "AT0001"}));
    EXPECT_EQ(f.app->first().state.sentCount, 2);
    EXPECT_EQ(f.app->first().state.notSentCount, 0);
    const QStringList lines = f.logLines();
    const qsizetype at = lines.indexOf(QStringLiteral("пытаемся отправить шаблон AT0002 (B) мужчине M1001"));
    ASSERT_GE(at, 0);
    EXPECT_EQ(lines[at + 1], QStringLiteral("пытаемся отправить шаблон AT0003 (A) мужчине M1002"));
}

TEST(MailingE2E, SecondStartWhileARunIsEndingIsRefused)
{
    auto scenario = EngineFixture::defaultScenario();
    scenario.men.clear();
    EngineFixture f(scenario);
    prepare(f);
    f.site.closeGate("/lady/logout.php");
    f.app->first().startOrStopRun();
    ASSERT_TRUE(waitUntil([&f] { return f.site.waitingAtGate("/lady/logout.php") > 0; }));
    f.app->first().startOrStopRun();  // the first run is still logging out
    f.site.openGate("/lady/logout.php");
    f.waitTask(TaskName::run);
    EXPECT_EQ(countOf(f.site.requests(), "/lady/online.php"), 1u);
    EXPECT_EQ(countOf(f.site.requests(), "/lady/logout.php"), 1u);
}

// Closing during a run: the run stops and logs out before the settings are saved and the table
// removed; a request stuck on the network holds the close only for the bound, and the logout
// the run could not send goes out from the close itself.
struct CloseCase {
    const char *name;
    bool letterFormStuck;  // its answer comes only after the close's bound has passed; else at once
    size_t logouts;
};

class CloseDuringARun : public ::testing::TestWithParam<CloseCase> {};

TEST_P(CloseDuringARun, RunEndsBeforeTheShutdown)
{
    const CloseCase &c = GetParam();
    EngineFixture f;
    prepare(f);
    const QString table = f.app->first().store().tableFile(QStringLiteral("C100200"));
    bool runEndedFirst = false;
    QObject::connect(f.app.get(), &Velarion::quitNow, f.app.get(), [&] { runEndedFirst = !f.app->first().runInProgress(); });
    // The close begins while the first letter form waits at the site; the engine's time passes
    // the close's bound at once; the stuck answer comes only once the test has ended.
    const std::string letterForm = "/lady/send_letter.php";
    f.site.closeGate(letterForm);
    StopWhen close(f, [&f, &letterForm](const Requests &) { return f.site.waitingAtGate(letterForm) > 0; }, [&f, &c, &letterForm] {
        f.app->closeMainWindow();
        if (!c.letterFormStuck)
            f.site.openGate(letterForm);
        f.advance(Defaults::closeWait);
    });
    f.app->first().startOrStopRun();
    ASSERT_TRUE(f.waitFor(&Velarion::quitNow, 30s));
    EXPECT_TRUE(runEndedFirst);
    EXPECT_FALSE(QFileInfo::exists(table));
    EXPECT_EQ(countOf(f.site.requests(), "/lady/logout.php"), c.logouts);
    EXPECT_TRUE(f.view.errors.isEmpty()) << f.view.errors.join(u'\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, CloseDuringARun,
                         ::testing::Values(CloseCase{"answersFlow", false, 1}, CloseCase{"letterFormStuck", true, 1}),
                         [](const auto &info) { return std::string(info.param.name); });

// Another copy of the program removed the template table under the run: the run ends with a
// clear error after its logout instead of failing every man and searching again at once.
TEST(MailingE2E, RunWhoseTemplateTableVanishedEndsWithAnError)
{
    EngineFixture f;
    prepare(f);
    const QString table = f.app->first().store().tableFile(QStringLiteral("C100200"));
    // The table goes while the first mail is on its way.
    WhileAnswerHeld removeTable(f, "/lady/send_letter.php", 0, [&table] { QFile::remove(table); });
    f.runToEnd();
    EXPECT_EQ(countOf(f.site.requests(), "/lady/online.php"), 1u);
    EXPECT_EQ(countOf(f.site.requests(), "/lady/logout.php"), 1u);
    ASSERT_EQ(f.view.errors.size(), 1);
    EXPECT_TRUE(f.view.errors[0].contains(QStringLiteral("Список шаблонов этой анкеты не найден"))) << f.view.errors[0].toStdString();
    EXPECT_FALSE(f.app->first().state.mailingActive);
}

} // namespace

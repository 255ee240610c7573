// Captcha, login and logout against the simulated site.

#include "engine_fixture.h"
#include "profile_ids.h"
#include "site/captcha_login.h"
#include "site/site_connection.h"

#include <QDir>
#include <qcoro/qcorotimer.h>

using namespace std::chrono_literals;

namespace {

std::string header(const demo::RecordedRequest &r, const std::string &name)
{
    auto it = r.headers.find(name);
    return it == r.headers.end() ? std::string() : it->second;
}

} // namespace

// Typed or pasted, a text that is no profile ID fetches no captcha, and the get-templates action
// says what an ID looks like instead of logging in.
TEST(LoginE2E, AMalformedIdBringsNoCaptchaAndNoLogin)
{
    EngineFixture f;
    ProfileSession &session = f.app->first();
    f.view.setPassword(QStringLiteral("secret"));
    f.view.setCaptchaCode(QStringLiteral("4711"));
    for (const ProfileIdCase &c : malformedProfileIds()) {
        SCOPED_TRACE(c.what);
        f.view.setProfileId(c.id);
        EXPECT_FALSE(session.captchaTimer.isActive());
        ASSERT_TRUE(session.getTemplates());
        f.waitTask(TaskName::retrieval);
        EXPECT_TRUE(session.loginProblem().contains(QStringLiteral("ID анкеты начинается с латинской буквы C и цифр")))
            << session.loginProblem().toStdString();
        EXPECT_FALSE(session.state.templatesRequested);
    }
    EXPECT_TRUE(f.requestsTo("/gif_auth.php").empty());
    EXPECT_TRUE(f.requestsTo("/lady/login.php").empty());
    EXPECT_TRUE(QDir(f.dir.file(QStringLiteral("tpl"))).isEmpty());
}

// Pasted or stored with a look-alike of its C, the ID shows the Latin C and brings its captcha.
TEST(LoginE2E, ALookAlikeOfTheCIsTakenForTheC)
{
    for (const ProfileIdCase &c : lookAlikeProfileIds()) {
        SCOPED_TRACE(c.what);
        EngineFixture f;
        f.view.setProfileId(c.id);
        EXPECT_EQ(f.view.profileId(), wellFormedProfileId);
        EXPECT_TRUE(f.app->first().captchaTimer.isActive());
    }
}

TEST(LoginE2E, WellFormedIdBringsCaptchaAndEmptiesCode)
{
    EngineFixture f;
    f.view.setCaptchaCode(QStringLiteral("old"));
    f.view.setProfileId(QStringLiteral("C10020"));
    EXPECT_FALSE(f.app->first().captchaTimer.isActive());
    f.view.setProfileId(QStringLiteral("C100200"));
    EXPECT_TRUE(f.app->first().captchaTimer.isActive());
    f.advance(1s);  // the captcha timer
    ASSERT_TRUE(f.waitFor(&ProfileSession::captchaShown));
    EXPECT_EQ(f.view.captcha.size(), QSize(71, 22));
    EXPECT_TRUE(f.view.captchaCodeText.isEmpty());
    EXPECT_EQ(f.logLines(), (QStringList{QStringLiteral("получаем каптчу"), QStringLiteral("каптчу получили")}));
    const auto captchas = f.requestsTo("/gif_auth.php");
    ASSERT_EQ(captchas.size(), 1u);
    // The first request carries neither Referer nor Accept-Charset.
    EXPECT_EQ(header(captchas[0], "referer"), "");
    EXPECT_EQ(header(captchas[0], "accept-charset"), "");
    EXPECT_TRUE(QString::fromStdString(captchas[0].query).endsWith(QStringLiteral("&id=login")));
}

TEST(LoginE2E, NonPngCaptchaIsRetriedAfterThePause)
{
    auto scenario = EngineFixture::defaultScenario();
    scenario.captchaNotPng = true;
    EngineFixture f(scenario);
    ProfileSession &session = f.app->first();
    f.view.setProfileId(QStringLiteral("C100200"));
    f.advance(1s);  // the captcha timer
    ASSERT_TRUE(f.waitForLogLine(QStringLiteral("пауза 5 сек.")));
    EXPECT_EQ(f.logLines(), (QStringList{QStringLiteral("получаем каптчу"), QStringLiteral("ошибка получения каптчи"),
                                         QStringLiteral("пауза 5 сек.")}));
    // The status bar moves on; the reason stays in view until a captcha comes.
    EXPECT_EQ(session.loginProblem(), QStringLiteral("Картинка с кодом не получена. Сайт ответил не так, как ожидалось. "
                                                     "Новая попытка через 5 сек."));
    f.site.update([](demo::Scenario &s) { s.captchaNotPng = false; });
    f.advance(4999ms);
    EXPECT_FALSE(waitUntil([&session] { return session.captchaTimer.isActive(); }, 200ms));
    f.advance(1ms);
    ASSERT_TRUE(waitUntil([&session] { return session.captchaTimer.isActive(); }));  // armed again after the pause
    f.advance(1s);
    ASSERT_TRUE(f.waitFor(&ProfileSession::captchaShown));
    EXPECT_EQ(f.requestsTo("/gif_auth.php").size(), 2u);
    EXPECT_TRUE(session.loginProblem().isEmpty());
}

TEST(LoginE2E, ACaptchaTheSiteFailsToServeShowsWhy)
{
    auto scenario = EngineFixture::defaultScenario();
    scenario.captchaFailures = 1;
    EngineFixture f(scenario);
    f.view.setProfileId(QStringLiteral("C100200"));
    f.advance(1s);  // the captcha timer
    ASSERT_TRUE(f.waitForLogLine(QStringLiteral("пауза 5 сек.")));
    EXPECT_EQ(f.app->first().loginProblem(),
              QStringLiteral("Картинка с кодом не получена. На сайте произошла ошибка. Новая попытка через 5 сек."));
}

TEST(LoginE2E, StoredIdBringsCaptchaAtStartUp)
{
    TempProgramDir dir;
    {
        QFile ini(dir.file(QStringLiteral("velarion.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[GIRL]\r\ngirlId=C100200\r\n");
    }
    demo::DemoSite site(EngineFixture::defaultScenario());
    site.start(0);
    FakeView view;
    VirtualTime time;
    Options options = dir.options();
    options.site = QString::fromStdString(site.baseUrl());
    Velarion app(view, options, systemClock(), time);
    view.session = &app.first();
    ASSERT_TRUE(app.start());
    EXPECT_EQ(view.profileIdText, QStringLiteral("C100200"));
    time.advance(1s);  // the captcha timer
    EXPECT_TRUE(QCoro::waitFor(qCoro(&app.first(), &ProfileSession::captchaShown, 10s)).has_value());
    view.session = nullptr;
}

struct LoginCase {
    const char *name;
    const char *password;
    const char *code;
    bool loggedIn;
    const char *line;
    int newCaptchas;
};

class LoginAnswer : public ::testing::TestWithParam<LoginCase> {};

TEST_P(LoginAnswer, SetsFlagsAndLogs)
{
    const LoginCase &c = GetParam();
    EngineFixture f;
    f.view.profileIdText = QStringLiteral("C100200");  // no captcha armed: only the login's own requests
    f.view.passwordText = QString::fromUtf8(c.password);
    f.view.captchaCodeText = QString::fromUtf8(c.code);
    f.getTemplates();
    EXPECT_EQ(f.app->first().state.loggedIn, c.loggedIn);
    EXPECT_EQ(f.app->first().state.templatesRequested, c.loggedIn);
    const QStringList lines = f.logLines();
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[0], QStringLiteral("логинимся как C100200"));
    EXPECT_EQ(lines[1], QString::fromUtf8(c.line));
    EXPECT_EQ(f.view.captchaCount, c.newCaptchas);

    const auto posts = f.requestsTo("/lady/login.php");
    ASSERT_EQ(posts.size(), 1u);
    const auto &form = posts[0].form;
    ASSERT_EQ(form.size(), 3u);
    EXPECT_EQ(form[0], std::make_pair(std::string("profileid"), std::string("C100200")));
    EXPECT_EQ(form[1].first, "password");
    EXPECT_EQ(form[2].first, "authcode");
    EXPECT_EQ(header(posts[0], "accept-charset"), "windows-1251");
    EXPECT_EQ(header(posts[0], "content-type"), "application/x-www-form-urlencoded");
}

// A wrong code brings a new captcha at once, whose lines replace "неверная каптча" in the status
// bar: what went wrong stays in view beside it.
TEST(LoginE2E, AWrongCodeStaysInViewAfterTheNewCaptcha)
{
    EngineFixture f;
    f.typeLogin();
    f.view.captchaCodeText = QStringLiteral("1111");
    f.getTemplates();
    EXPECT_EQ(f.logLines(), (QStringList{QStringLiteral("логинимся как C100200"), QStringLiteral("неверная каптча"),
                                         QStringLiteral("получаем каптчу"), QStringLiteral("каптчу получили")}));
    EXPECT_EQ(f.view.status, QStringLiteral("каптчу получили"));
    EXPECT_EQ(f.app->first().loginProblem(),
              QStringLiteral("Неверный код с картинки. Введите код с новой картинки и нажмите Enter."));

    f.view.captchaCodeText = QStringLiteral("4711");
    f.getTemplates();
    EXPECT_TRUE(f.app->first().loginProblem().isEmpty());
    EXPECT_TRUE(f.app->first().state.loggedIn);
}

struct MissingLoginCase {
    const char *name;
    const char *id;
    const char *password;
    const char *told;
};

class MissingLogin : public ::testing::TestWithParam<MissingLoginCase> {};

TEST_P(MissingLogin, SendsNothingAndSaysWhatIsMissing)
{
    const MissingLoginCase &c = GetParam();
    EngineFixture f;
    f.view.profileIdText = QString::fromUtf8(c.id);
    f.view.passwordText = QString::fromUtf8(c.password);
    f.view.captchaCodeText = QStringLiteral("4711");
    f.getTemplates();
    EXPECT_TRUE(f.requestsTo("/lady/login.php").empty());
    EXPECT_TRUE(f.logLines().isEmpty());
    EXPECT_EQ(f.view.status, QString::fromUtf8(c.told));
    EXPECT_EQ(f.app->first().loginProblem(), QString::fromUtf8(c.told));
    EXPECT_FALSE(f.app->first().state.templatesRequested);
    EXPECT_TRUE(f.view.getTemplatesEnabled);
}

INSTANTIATE_TEST_SUITE_P(Fields, MissingLogin,
                         ::testing::Values(MissingLoginCase{"noId", "", "secret", "Введите ID анкеты."},
                                           MissingLoginCase{"noPassword", "C100200", "", "Введите пароль."},
                                           MissingLoginCase{"neither", "", "", "Введите ID анкеты и пароль."}),
                         [](const auto &info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Answers, LoginAnswer,
    ::testing::Values(LoginCase{"success", "secret", "4711", true, "залогинились", 0},
                      LoginCase{"wrongCode", "secret", "1111", false, "неверная каптча", 1},
                      LoginCase{"wrongCodeAndPassword", "nope", "1111", false, "неверная каптча", 1},
                      LoginCase{"wrongPassword", "nope", "4711", false, "неверный логин или пароль", 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(LoginE2E, SuccessfulLoginFollowsRedirectWithLoginPageAsReferer)
{
    EngineFixture f;
    f.typeLogin();
    f.getTemplates();
    const auto online = f.requestsTo("/lady/online.php");
    ASSERT_FALSE(online.empty());
    EXPECT_EQ(online[0].method, "GET");
    EXPECT_EQ(header(online[0], "referer"), f.site.baseUrl() + "/lady/login.php");
    EXPECT_NE(header(online[0], "cookie"), "");
}

TEST(LoginE2E, LogoutClearsListsFlagsAndArmsCaptcha)
{
    EngineFixture f;
    f.loginAndGetTemplates();
    ASSERT_EQ(f.view.templates.size(), 3);
    f.view.addManLine(QStringLiteral("M1001 (John) "));
    f.app->first().state.quotaAReached = true;
    f.app->first().state.repeatLastTemplate = true;
    f.run(f.app->first().logoutAndReset());
    EXPECT_TRUE(f.view.templates.isEmpty());
    EXPECT_TRUE(f.view.men.isEmpty());
    EXPECT_FALSE(f.app->first().state.quotaAReached);
    EXPECT_FALSE(f.app->first().state.repeatLastTemplate);
    EXPECT_FALSE(f.app->first().state.templatesRequested);
    EXPECT_TRUE(f.app->first().state.loggedIn);
    EXPECT_TRUE(f.app->first().captchaTimer.isActive());
    EXPECT_EQ(f.logLines().mid(f.logLines().size() - 2),
              (QStringList{QStringLiteral("разлогиниваемся как C100200"), QStringLiteral("разлогинились")}));
}

// An agency's day across a restart and with many profiles, against the simulated site: the
// captchas of many profiles are fetched a few at a time, and the runs going at close are offered
// again once their profiles are logged in.

#include "engine_fixture.h"

#include "storage/settings.h"

#include <QCoroSignal>

using namespace std::chrono_literals;

namespace {

const std::string captchaPath = "/gif_auth.php";

QString furtherId(int i)
{
    return QStringLiteral("C1003%1").arg(i, 2, 10, QLatin1Char('0'));
}

// A further profile opened as the profiles list opens a stored one, with its own view.
struct Further {
    FakeView view;
    ProfileSession *session = nullptr;

    Further(Velarion &app, const QString &id)
    {
        session = &app.openProfile(id, view);
        view.session = session;
        session->loadSettings();
    }
    ~Further() { view.session = nullptr; }
};

// The program started on a folder, on a virtual time of its own.
struct StartedProgram {
    FakeView view;
    VirtualTime time;
    Velarion app;

    explicit StartedProgram(const Options &options) : app(view, options, systemClock(), time)
    {
        EXPECT_TRUE(app.start());
        app.updateTimer.stop();
    }
};

demo::Scenario withAccounts(int further)
{
    demo::Scenario s = EngineFixture::defaultScenario();
    for (int i = 0; i < further; ++i)
        s.accounts.push_back(demo::Account{furtherId(i).toStdString(), "pw", -1, -1, -1});
    return s;
}

} // namespace

TEST(Day, ManyProfilesFetchTheirCaptchasAFewAtATime)
{
    constexpr int further = 10;
    EngineFixture f(withAccounts(further));
    f.site.closeGate(captchaPath);
    f.view.setProfileId(QStringLiteral("C100200"));  // the first profile's fetch waits for no turn
    std::vector<std::unique_ptr<Further>> profiles;
    for (int i = 0; i < further; ++i)
        profiles.push_back(std::make_unique<Further>(*f.app, furtherId(i)));
    f.advance(1s);  // every stored ID armed its captcha timer

    const int atOnce = Defaults::captchaFetchesAtOnce + 1;
    ASSERT_TRUE(waitUntil([&f] { return f.site.waitingAtGate(captchaPath) == atOnce; }));
    // Nothing more goes out while those are unanswered.
    QCoro::waitFor(QCoro::sleepFor(100ms));
    EXPECT_EQ(f.site.waitingAtGate(captchaPath), atOnce);
    EXPECT_EQ(f.requestsTo(captchaPath).size(), size_t(atOnce));

    f.site.openGate(captchaPath);
    ASSERT_TRUE(waitUntil([&profiles] {
        for (const auto &p : profiles) {
            if (p->view.captchaCount == 0)
                return false;
        }
        return true;
    }));
    EXPECT_EQ(f.requestsTo(captchaPath).size(), size_t(further + 1));
    EXPECT_EQ(f.app->waitingForCode().size(), further + 1);
}

// A further profile mailing when the program closes: at the next start it ticks its templates
// again by itself once logged in, and its run is offered again, once, after the logins.
TEST(Day, ARunGoingAtCloseIsOfferedAgainAfterTheLogins)
{
    demo::Scenario scenario = withAccounts(1);
    TempProgramDir dir;
    demo::DemoSite site(scenario);
    site.start(0);
    Options options = dir.options();
    options.site = QString::fromStdString(site.baseUrl());
    options.updateHost = QStringLiteral("127.0.0.1:9");
    const QString id = furtherId(0);
    auto login = [](VirtualTime &time, Further &p) {
        if (p.view.captchaCount == 0) {
            time.advance(1s);
            ASSERT_TRUE(QCoro::waitFor(waitSignal(p.session, &ProfileSession::captchaShown, 10s)));
        }
        p.view.setPassword(QStringLiteral("pw"));
        p.view.setCaptchaCode(QStringLiteral("4711"));
        ASSERT_TRUE(p.session->getTemplates());
        QCoro::waitFor(p.session->tasks().waitFor(TaskName::retrieval));
        ASSERT_TRUE(p.session->state.loggedIn);
    };
    {
        StartedProgram before(options);
        Velarion &app = before.app;
        Further p(app, id);
        login(before.time, p);
        p.view.tick(1, true);
        p.session->templateTicked();
        p.session->settings().writeNumber(Setting::paceMin, 600);
        p.session->settings().writeNumber(Setting::paceMax, 600);
        p.session->startOrStopRun();
        ASSERT_TRUE(waitUntil([&site] { return site.sentMails().size() == 1; }));  // then the long pause
        ASSERT_EQ(app.runsGoing(), 1);
        app.closeMainWindow();
        ASSERT_TRUE(QCoro::waitFor(waitSignal(&app, &Velarion::quitNow, 20s)));
    }

    StartedProgram after(options);
    Velarion &app = after.app;
    VirtualTime &time = after.time;
    Further p(app, id);
    QStringList offered;
    int offers = 0;
    QObject::connect(&app, &Velarion::resumeOffered, [&](const QStringList &ids) {
        offered = ids;
        ++offers;
    });
    app.offerResumeAfterLogins();
    login(time, p);
    ASSERT_TRUE(waitUntil([&offers] { return offers > 0; }));
    EXPECT_EQ(offered, QStringList(id));
    EXPECT_EQ(p.view.ticks, (QList<bool>{false, true, false}));
    EXPECT_EQ(QCoro::waitFor(app.resumeRuns(offered)), QStringList(id));
    EXPECT_TRUE(p.session->state.mailingActive);
    // A second login does not ask again.
    p.session->startOrStopRun();
    QCoro::waitFor(p.session->tasks().waitFor(TaskName::run));
    p.view.captchaCount = 0;
    login(time, p);
    EXPECT_EQ(offers, 1);
    site.stop();
}

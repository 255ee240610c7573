// Several profiles at once in one program against the simulated site: each mails with its own
// session, a quota, Stop or close of one leaves the others as they are, and a further profile's
// settings survive a restart.

#include "engine_fixture.h"
#include "core/codepage.h"
#include "profile_ids.h"
#include "test_files.h"

#include "site/site_connection.h"
#include "history/history_store.h"
#include "storage/settings.h"
#include "storage/template_store.h"

#include <QFile>
#include <set>

using namespace std::chrono_literals;

namespace {

// ID of the further profile, matching the second account that twoAccounts adds to the simulated
// site.
const QString secondId = QStringLiteral("C100201");

// Builds the fixture's default scenario plus a second account with password secret2; the two quota
// arguments go into that account's first two quota fields, and the -1 defaults let it mail on
// without end, as the Stop test relies on.
demo::Scenario twoAccounts(int secondQuotaA = -1, int secondQuotaB = -1)
{
    demo::Scenario s = EngineFixture::defaultScenario();
    s.accounts.push_back(demo::Account{"C100201", "secret2", secondQuotaA, secondQuotaB, -1});
    return s;
}

// A further profile opened as the operator does from the profiles list, with its own view.
struct FurtherProfile {
    FakeView view;
    ProfileSession *session = nullptr;

    // The session is owned by the application, which hands back a reference; the view is linked to
    // it before loadSettings runs, so stored settings for this ID come into this view.
    FurtherProfile(EngineFixture &f, const QString &id)
    {
        session = &f.app->openProfile(id, view);
        view.session = session;
        session->loadSettings();
    }
    // Detaches the view when the helper goes, before the fixture (declared earlier, so destroyed
    // later) tears the session down.
    ~FurtherProfile() { view.session = nullptr; }

    void loginAndGetTemplates(EngineFixture &f, const QString &password)
    {
        // A count of zero means no captcha was shown yet: virtual time is moved by exactly the
        // captcha timer's interval so the timer that loading the ID started fires, and the test
        // then waits for the captchaShown signal.
        if (view.captchaCount == 0) {
            f.advance(std::chrono::milliseconds(session->captchaTimer.interval()));  // the ID armed it
            EXPECT_TRUE(QCoro::waitFor(waitSignal(session, &ProfileSession::captchaShown, 10s)));
        }
        view.setPassword(password);
        view.setCaptchaCode(QStringLiteral("4711"));
        // getTemplates only starts the work; the retrieval task does the login and the loading, so
        // the test waits for it before checking loggedIn.
        ASSERT_TRUE(session->getTemplates());
        QCoro::waitFor(session->tasks().waitFor(TaskName::retrieval));
        ASSERT_TRUE(session->state.loggedIn);
    }
    void tick(std::initializer_list<int> lines)
    {
        // Each line is ticked in the view and then reported to the session, one templateTicked
        // call per line.
        for (int line : lines) {
            view.tick(line, true);
            session->templateTicked();
        }
    }
};

// Counts the mails the site recorded for one sender; the bool comparison adds 0 or 1 per mail.
int sentBy(const demo::DemoSite &site, const std::string &womanId)
{
    int n = 0;
    for (const demo::SentMail &m : site.sentMails())
        n += m.womanId == womanId;
    return n;
}

// Every step of every sending dialogue carried the session of the profile it names.
void expectSessionsNeverMixed(const demo::DemoSite &site)
{
    // Counts the POST form fields named womanid; the EXPECT_GT below keeps the check from passing
    // on an empty log.
    int steps = 0;
    for (const demo::RecordedRequest &r : site.requests()) {
        if (r.method != "POST")
            continue;
        for (const auto &[name, value] : r.form) {
            if (name != "womanid")
                continue;
            ++steps;
            EXPECT_EQ(r.sessionProfile, value) << r.target;
        }
    }
    EXPECT_GT(steps, 0);
    EXPECT_EQ(site.foreignProfileRefusals(), 0);
}

// Collects the profiles of every session that requested a path containing logout; the set drops
// repeats.
std::set<std::string> loggedOutSessions(const demo::DemoSite &site)
{
    std::set<std::string> profiles;
    for (const demo::RecordedRequest &r : site.requests()) {
        if (r.path.find("logout") != std::string::npos)
            profiles.insert(r.sessionProfile);
    }
    return profiles;
}

} // namespace

TEST(Profiles, AQuotaReachedByOneLeavesTheOtherMailing)
{
    // Second account quotas of 2 and 1, so its run ends after three mails while the first profile
    // has no quota.
    EngineFixture f(twoAccounts(2, 1));
    FurtherProfile second(f, secondId);
    f.loginAndGetTemplates();
    f.tick({0, 1});
    second.loginAndGetTemplates(f, QStringLiteral("secret2"));
    second.tick({0, 1});

    f.app->first().startOrStopRun();
    second.session->startOrStopRun();
    // Only the second run is awaited: it ends on its quotas while the first is still running.
    QCoro::waitFor(second.session->tasks().waitFor(TaskName::run));

    EXPECT_EQ(second.session->lastRunEnd(), RunEnd::quotas);
    EXPECT_EQ(sentBy(f.site, "C100201"), 3);  // two of A, one of B
    EXPECT_TRUE(f.app->first().state.mailingActive);
    EXPECT_EQ(f.app->first().status(), ProfileStatus::mailing);
    EXPECT_EQ(second.session->status(), ProfileStatus::loggedOut);
    // Six mails from the first profile show it went on after the second stopped.
    ASSERT_TRUE(waitUntil([&] { return sentBy(f.site, "C100200") >= 6; }));
    EXPECT_TRUE(f.app->first().state.mailingActive);

    // A second startOrStopRun acts as Stop, so the run task can end and be awaited.
    f.app->first().startOrStopRun();
    f.waitTask(TaskName::run);
    expectSessionsNeverMixed(f.site);
    // Each view gets exactly one run summary, so the quota end of one run did not produce one for
    // the other.
    EXPECT_EQ(f.view.runSummaries.size(), 1);
    EXPECT_EQ(second.view.runSummaries.size(), 1);
}

TEST(Profiles, StopOfOneLeavesTheOtherMailingAndClosingLogsBothOut)
{
    EngineFixture f(twoAccounts());
    FurtherProfile second(f, secondId);
    f.loginAndGetTemplates();
    f.tick({0});
    second.loginAndGetTemplates(f, QStringLiteral("secret2"));
    second.tick({2});

    f.app->first().startOrStopRun();
    second.session->startOrStopRun();
    ASSERT_TRUE(waitUntil([&] { return sentBy(f.site, "C100200") >= 2 && sentBy(f.site, "C100201") >= 2; }));

    f.app->first().startOrStopRun();  // Stop
    f.waitTask(TaskName::run);
    EXPECT_EQ(f.app->first().lastRunEnd(), RunEnd::stop);
    // Stop logs out only the profile that was stopped.
    EXPECT_EQ(loggedOutSessions(f.site), std::set<std::string>{"C100200"});
    EXPECT_TRUE(second.session->state.mailingActive);
    const int before = sentBy(f.site, "C100201");
    ASSERT_TRUE(waitUntil([&] { return sentBy(f.site, "C100201") > before; }));

    // Closing the main window ends the second run as closed, logs it out too and removes both
    // template databases.
    f.app->closeMainWindow();
    ASSERT_TRUE(f.waitFor(&Velarion::quitNow, 30s));
    EXPECT_EQ(second.session->lastRunEnd(), RunEnd::closed);
    EXPECT_EQ(loggedOutSessions(f.site), (std::set<std::string>{"C100200", "C100201"}));
    EXPECT_FALSE(QFile::exists(f.dir.file(QStringLiteral("tpl/C100200.db"))));
    EXPECT_FALSE(QFile::exists(f.dir.file(QStringLiteral("tpl/C100201.db"))));
    expectSessionsNeverMixed(f.site);

    // One history for both, each row under its profile, all in the file closed with the program.
    ASSERT_TRUE(f.app->history()->isClosed());
    // Reopens the history file the program closed, with a callback that does nothing.
    HistoryStore closed(f.dir.file(QStringLiteral("history.db")), [](const QString &, int) {});
    const QList<ProfileTotals> today = closed.profileTotals(f.app->clock().date());
    // One row per profile, the first profile's row before the further one's.
    ASSERT_EQ(today.size(), 2);
    EXPECT_EQ(today[0].profile, QStringLiteral("C100200"));
    EXPECT_EQ(today[1].profile, secondId);
    EXPECT_EQ(today[1].totals.sent, sentBy(f.site, "C100201"));
}

TEST(Profiles, AProfileIdIsOpenOnlyOnce)
{
    EngineFixture f(twoAccounts());
    FurtherProfile second(f, secondId);
    FakeView other;
    // An ID already open as a further profile cannot be opened twice.
    EXPECT_THROW(f.app->openProfile(secondId, other), VelarionError);
    // A malformed ID is refused as well.
    EXPECT_THROW(f.app->openProfile(QStringLiteral("X1"), other), VelarionError);
    f.view.setProfileId(QStringLiteral("C100200"));
    // The ID typed in the main window counts as open, so it cannot be opened as a further profile.
    EXPECT_THROW(f.app->openProfile(QStringLiteral("C100200"), other), VelarionError);
    // The failed attempts opened nothing: only the main profile and the further one are open.
    EXPECT_EQ(f.app->profiles().size(), 2);

    // The main window's profile typed as the further one: its login is refused with a message.
    f.view.setProfileId(secondId);
    f.view.setPassword(QStringLiteral("secret2"));
    f.view.setCaptchaCode(QStringLiteral("4711"));
    // getTemplates returns false, shows one message naming the ID, and sends no POST to the site.
    EXPECT_FALSE(f.app->first().getTemplates());
    ASSERT_EQ(f.view.messages.size(), 1);
    EXPECT_TRUE(f.view.messages[0].contains(secondId));
    for (const demo::RecordedRequest &r : f.site.requests())
        EXPECT_NE(r.method, "POST") << "nothing was sent: " << r.target;
}

// A hand-edited list: what is no profile ID is logged and left out, never opened, never given a
// section, and stays in the list for the operator to mend.
TEST(Profiles, AStoredListOpensOnlyWellFormedIds)
{
    EngineFixture f(twoAccounts());
    const QString fourth = QStringLiteral("C100204");
    // The stored list holds one good ID, then every malformed case, then another good ID.
    QStringList entries{secondId};
    for (const ProfileIdCase &c : notStoredProfileIds())
        entries << c.id;
    entries << fourth;
    const QByteArray listLine = "list=" + entries.join(u',').toUtf8();
    // Replaces the settings file with a UTF-8 BOM, a [PROFILES] section and CRLF line ends, as a
    // hand edit might leave it.
    writeFile(f.app->settings().path(), "\xEF\xBB\xBF[PROFILES]\r\n" + listLine + "\r\n");

    // Only the two well-formed IDs are offered; the rest are logged as skipped.
    EXPECT_EQ(f.app->storedProfiles(), (QStringList{secondId, fourth}));
    const QStringList skipped = f.logLines().filter(QStringLiteral("[PROFILES] list: пропущено, "));
    EXPECT_EQ(skipped.size(), qsizetype(notStoredProfileIds().size()) + 1);  // the comma makes two entries
    EXPECT_EQ(skipped.filter(QStringLiteral("ID анкеты начинается с латинской буквы C и цифр")), skipped);

    FurtherProfile second(f, secondId);
    FurtherProfile third(f, wellFormedProfileId);
    // Saving three times still appends the newly opened ID only once, as the expectation below
    // shows.
    for (int i = 0; i < 3; ++i) {
        second.session->saveSettings();
        third.session->saveSettings();
    }
    // Written back as every value is, through the ANSI code page.
    EXPECT_EQ(f.app->settings().readOr(QStringLiteral("PROFILES"), QStringLiteral("list"), QString()),
              fromAnsi(toAnsi(entries.join(u','))) + u',' + wellFormedProfileId);
    const QByteArray ini = readFile(f.app->settings().path());
    // Only the two opened profiles get a section; neither the malformed entries nor the unopened
    // fourth ID get one.
    EXPECT_EQ(ini.count("[GIRL."), 2) << ini.toStdString();
}

TEST(Profiles, AFurtherProfilesSettingsSurviveARestart)
{
    TempProgramDir dir;
    demo::DemoSite site(twoAccounts());
    site.start(0);
    Options options = dir.options();
    options.site = QString::fromStdString(site.baseUrl());
    options.updateHost = QStringLiteral("127.0.0.1:9");
    {
        FakeView view;
        VirtualTime time;
        Velarion app(view, options, systemClock(), time);
        ASSERT_TRUE(app.start());
        // Stops the update timer so no update check runs during the test.
        app.updateTimer.stop();
        view.setProfileId(QStringLiteral("C100200"));
        view.setPassword(QStringLiteral("secret"));
        FakeView second;
        ProfileSession &session = app.openProfile(secondId, second);
        second.session = &session;
        session.loadSettings();
        second.setPassword(QStringLiteral("secret2"));
        second.setPhotoIndex(2);
        second.setAgeFromIndex(7);
        second.setAgeToIndex(30);
        bool quit = false;
        // The flag is connected before the close because quitNow may be emitted inside
        // closeMainWindow, where a later wait would miss it.
        QObject::connect(&app, &Velarion::quitNow, [&quit] { quit = true; });
        app.closeMainWindow();  // with nothing to wait for, it may end at once
        if (!quit) {
            ASSERT_TRUE(QCoro::waitFor(waitSignal(&app, &Velarion::quitNow, 20s)));
        }
        second.session = nullptr;
    }
    Settings settings(dir.file(QStringLiteral("velarion.ini")));
    // The list holds only the further profile; the first profile is kept under [GIRL].
    EXPECT_EQ(settings.readSetting(QStringLiteral("PROFILES"), QStringLiteral("list")), secondId);
    const QString stored = settings.readSetting(QStringLiteral("GIRL.C100201"), QStringLiteral("password"));
    EXPECT_FALSE(stored.isEmpty());
    // The password is stored, but not as the typed text.
    EXPECT_NE(stored, QStringLiteral("secret2"));
    // The first profile's keys are where a program that knows only [GIRL] reads them.
    EXPECT_EQ(settings.read(Setting::girlId), QStringLiteral("C100200"));

    FakeView view;
    VirtualTime time;
    Velarion app(view, options, systemClock(), time);
    ASSERT_TRUE(app.start());
    app.updateTimer.stop();
    // The first profile's password comes back into the main view on the second start.
    EXPECT_EQ(view.passwordText, QStringLiteral("secret"));
    ASSERT_EQ(app.storedProfiles(), QStringList(secondId));
    FakeView second;
    ProfileSession &session = app.openProfile(secondId, second);
    second.session = &session;
    session.loadSettings();
    EXPECT_EQ(second.profileIdText, secondId);
    EXPECT_EQ(second.passwordText, QStringLiteral("secret2"));
    EXPECT_EQ(second.photo, 2);
    EXPECT_EQ(second.ageFrom, 7);
    EXPECT_EQ(second.ageTo, 30);
    time.advance(std::chrono::milliseconds(session.captchaTimer.interval()));  // its stored ID armed it
    EXPECT_TRUE(QCoro::waitFor(waitSignal(&session, &ProfileSession::captchaShown, 10s)));

    // Removed for good: off the list, its password gone.
    QCoro::waitFor(app.closeProfile(secondId, true));
    second.session = nullptr;
    EXPECT_TRUE(app.storedProfiles().isEmpty());
    EXPECT_TRUE(settings.readSetting(QStringLiteral("GIRL.C100201"), QStringLiteral("password")).isEmpty());
    // Only the main window's profile stays open.
    EXPECT_EQ(app.profiles().size(), 1);
    site.stop();
}

TEST(Profiles, RememberedTicksComeBackAfterTheNextLogin)
{
    EngineFixture f(twoAccounts());
    FurtherProfile second(f, secondId);
    // Ticks are remembered for this profile only.
    second.session->setRemembersTicks(true);
    second.loginAndGetTemplates(f, QStringLiteral("secret2"));
    second.tick({0, 2});
    QCoro::waitFor(second.session->logoutAndReset());

    // Reset so the next login again waits for the captcha that the ID arms.
    second.view.captchaCount = 0;
    second.loginAndGetTemplates(f, QStringLiteral("secret2"));
    EXPECT_EQ(second.view.ticks, (QList<bool>{true, false, true}));
    EXPECT_EQ(second.session->state.selectedTemplateCount, 2);
    // The restored ticks count as a selection, so Start is enabled without further ticking.
    EXPECT_TRUE(second.session->computeRefresh().startEnabled);

    // Off by default: the first profile ticks nothing by itself.
    f.loginAndGetTemplates();
    EXPECT_EQ(f.view.ticks, (QList<bool>{false, false, false}));
    EXPECT_EQ(f.app->first().state.selectedTemplateCount, 0);
}

// One machine per profile at a time, on a throwaway agency server: the lease taken as a profile
// opens or logs in, refused to a second machine (naming the holder and since when) before the
// site hears of it, freed by closing and by the holder's silence, kept alive by the heartbeat on
// the engine's virtual time; machines racing for a profile, exactly one wins; a server away
// lets a profile open with a warning and an open one go on.

#include "core/time_source.h"
#include "demo_site.h"
#include "engine/profile_leases.h"
#include "engine/velarion.h"
#include "fake_view.h"
#include "history/lease_server.h"
#include "pg_server.h"
#include "storage/settings.h"
#include "temp_program_dir.h"
#include "wait_until.h"

#include <QCoroTask>
#include <gtest/gtest.h>

namespace {

const QString profileId = QStringLiteral("C100200");
const QString furtherId = QStringLiteral("C100201");
constexpr int leaseSeconds = 30;

demo::Scenario scenario()
{
    demo::Scenario s;
    s.delayMs = 0;
    s.templates = {{"AT0001", "A - Mail category", "Hello there", 1}};
    s.manifestXml = "<doc></doc>";
    s.accounts = {{"C100201", "secret", -1, -1, -1}};
    return s;
}

// A copy of the program on a folder of its own (a machine of the agency), on virtual time.
struct Machine {
    Machine(const PgServer &server, const demo::DemoSite &site, const QString &name)
    {
        Options options = dir.options();
        options.site = QString::fromStdString(site.baseUrl());
        options.updateHost = QStringLiteral("127.0.0.1:9");
        options.historyServer = server.uri();
        app = std::make_unique<Velarion>(view, options, systemClock(), time);
        view.session = &app->first();
        app->settings().write(Setting::machineName, name);
        app->settings().write(Setting::leaseSeconds, QString::number(leaseSeconds));
        EXPECT_TRUE(app->start());
        app->updateTimer.stop();
    }
    ~Machine() { view.session = nullptr; }

    ProfileSession &first() { return app->first(); }

    // The operator types the profile's login and presses Enter in the code field.
    void logIn()
    {
        view.profileIdText = profileId;
        view.passwordText = QStringLiteral("secret");
        view.captchaCodeText = QStringLiteral("4711");
        ASSERT_TRUE(first().getTemplates());
        ASSERT_TRUE(waitUntil([this] { return !first().retrievalInProgress(); }));
    }

    VirtualTime time;
    TempProgramDir dir;
    FakeView view;
    std::unique_ptr<Velarion> app;
};

// A session of the test's own on the server, reading and ageing the leases.
class Leases : public PgSession {
public:
    using PgSession::PgSession;

    QString holderOf(const QString &profile)
    {
        return text(QStringLiteral("SELECT machine_name FROM leases WHERE profile = '%1'").arg(profile));
    }
    // As if the holder had not beaten for that many seconds.
    void age(int seconds)
    {
        exec(QStringLiteral("UPDATE leases SET heartbeat_at = now() - make_interval(secs => %1)").arg(seconds));
    }
    int secondsSinceHeartbeat(const QString &profile)
    {
        return text(QStringLiteral("SELECT EXTRACT(EPOCH FROM now() - heartbeat_at)::int FROM leases WHERE profile = '%1'")
                        .arg(profile))
            .toInt();
    }
};

class ProfileLease : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const QString reason = PgServer::missingReason(); !reason.isEmpty())
            GTEST_SKIP() << reason.toStdString();
        ASSERT_TRUE(server.ok() && server.start()) << server.failure().toStdString();
        site.start(0);
        leases.emplace(server.address());
    }
    void TearDown() override { leases.reset(); }

    int loginsOfSite() const
    {
        int n = 0;
        for (const demo::RecordedRequest &r : site.requests())
            n += r.path == "/lady/login.php" && r.method == "POST";
        return n;
    }

    PgServer server;
    demo::DemoSite site{scenario()};
    std::optional<Leases> leases;
};

TEST_F(ProfileLease, ASecondMachineIsRefusedWithTheHoldersNameAndTimeBeforeTheSiteHearsOfIt)
{
    Machine desk3(server, site, QStringLiteral("Стол 3"));
    desk3.logIn();
    ASSERT_TRUE(desk3.first().state.loggedIn);
    EXPECT_EQ(leases->holderOf(profileId), u"Стол 3");

    Machine desk5(server, site, QStringLiteral("Стол 5"));
    const int loginsBefore = loginsOfSite();
    desk5.logIn();
    const QString since = leases->text(QStringLiteral("SELECT to_char(taken_at, 'HH24:MI') FROM leases"));
    const QString refusal = QStringLiteral("Анкета C100200 уже открыта на машине «Стол 3» с ") + since;
    EXPECT_FALSE(desk5.first().state.loggedIn);
    EXPECT_EQ(desk5.first().loginProblem(), refusal);
    EXPECT_TRUE(desk5.view.logMessages().contains(refusal)) << desk5.view.logMessages().join(u'\n').toStdString();
    EXPECT_EQ(loginsOfSite(), loginsBefore);
    EXPECT_EQ(leases->holderOf(profileId), u"Стол 3");
}

TEST_F(ProfileLease, ClosingAProfileOrTheProgramFreesItsLeaseAtOnce)
{
    auto desk3 = std::make_unique<Machine>(server, site, QStringLiteral("Стол 3"));
    FakeView furtherView;
    ProfileSession &further = desk3->app->openProfile(furtherId, furtherView);
    furtherView.session = &further;
    ASSERT_TRUE(waitUntil([&] { return leases->holderOf(furtherId) == u"Стол 3"; }));
    QCoro::waitFor(desk3->app->closeProfile(furtherId));
    EXPECT_TRUE(waitUntil([&] { return leases->holderOf(furtherId).isEmpty(); }));

    desk3->logIn();
    ASSERT_EQ(leases->holderOf(profileId), u"Стол 3");
    desk3.reset();
    EXPECT_TRUE(leases->holderOf(profileId).isEmpty());

    Machine desk5(server, site, QStringLiteral("Стол 5"));
    desk5.logIn();
    EXPECT_TRUE(desk5.first().state.loggedIn);
    EXPECT_EQ(leases->holderOf(profileId), u"Стол 5");
}

TEST_F(ProfileLease, AHolderSilentLongerThanTheLeaseLosesItToAnotherMachine)
{
    struct Case {
        int silentSeconds;
        bool secondGetsIt;
    };
    for (const Case c : {Case{leaseSeconds - 5, false}, Case{leaseSeconds + 1, true}}) {
        SCOPED_TRACE(c.silentSeconds);
        leases->exec(QStringLiteral("DELETE FROM leases"));
        Machine desk3(server, site, QStringLiteral("Стол 3"));
        desk3.logIn();
        leases->age(c.silentSeconds);  // its virtual time stands: no heartbeat goes out
        Machine desk5(server, site, QStringLiteral("Стол 5"));
        desk5.logIn();
        EXPECT_EQ(desk5.first().state.loggedIn, c.secondGetsIt);
        EXPECT_EQ(leases->holderOf(profileId), c.secondGetsIt ? u"Стол 5" : u"Стол 3");
    }
}

TEST_F(ProfileLease, TheHeartbeatKeepsTheLeaseWhileTheProfileIsOpen)
{
    Machine desk3(server, site, QStringLiteral("Стол 3"));
    desk3.logIn();
    leases->age(leaseSeconds + 100);
    desk3.time.advance(std::chrono::seconds(leaseSeconds / 3));
    ASSERT_TRUE(waitUntil([&] { return leases->secondsSinceHeartbeat(profileId) < 5; }));
    Machine desk5(server, site, QStringLiteral("Стол 5"));
    desk5.logIn();
    EXPECT_FALSE(desk5.first().state.loggedIn);
}

TEST_F(ProfileLease, OfMachinesRacingForOneProfileExactlyOneWinsEveryTime)
{
    const int machines = 4;
    std::vector<std::unique_ptr<LeaseServer>> copies;
    for (int m = 0; m < machines; ++m)
        copies.push_back(std::make_unique<LeaseServer>(server.address(), QStringLiteral("machine-%1").arg(m),
                                                        QStringLiteral("Стол %1").arg(m), leaseSeconds));
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        // Free, or held by a machine gone silent: either way the race is open.
        if (round % 2 == 0)
            leases->exec(QStringLiteral("DELETE FROM leases"));
        else
            leases->exec(QStringLiteral("UPDATE leases SET machine = 'gone', heartbeat_at = now() - interval '1 hour'"));
        std::vector<QFuture<QList<LeaseAnswer>>> answers;
        for (auto &copy : copies)
            answers.push_back(copy->take({profileId}));
        int winners = 0;
        for (auto &answer : answers) {
            answer.waitForFinished();
            const LeaseAnswer a = answer.result().value(0);
            EXPECT_TRUE(a.error.isEmpty()) << a.error.toStdString();
            winners += a.lease.taken;
        }
        EXPECT_EQ(winners, 1);
    }
}

TEST_F(ProfileLease, WithTheServerAwayAnOpenProfileGoesOnAndANewOneOpensWithAWarning)
{
    Machine desk3(server, site, QStringLiteral("Стол 3"));
    desk3.logIn();
    ASSERT_TRUE(server.stop());
    desk3.time.advance(std::chrono::seconds(leaseSeconds));  // heartbeats that find no server
    desk3.logIn();  // again: the lease it holds is not asked for
    EXPECT_TRUE(desk3.first().state.loggedIn);
    EXPECT_TRUE(desk3.first().leaseRefusal().isEmpty());

    FakeView furtherView;
    ProfileSession &further = desk3.app->openProfile(furtherId, furtherView);
    furtherView.session = &further;
    const QString warning = leaseUncheckedWarning(furtherId);
    EXPECT_TRUE(waitUntil([&] { return furtherView.logMessages().contains(warning); }))
        << furtherView.logMessages().join(u'\n').toStdString();
    EXPECT_TRUE(warning.contains(u"не удалось проверить"));
    EXPECT_TRUE(further.leaseRefusal().isEmpty());
}

} // namespace

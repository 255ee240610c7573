// Two copies of velarion-console on two program folders (two machines) and one throwaway agency
// server: the second is refused the profile the first holds, both when it opens it and when it
// logs in with it, and gets it once the first was killed (kill -9, so nothing was freed) and its
// lease has expired.

#include "console_process.h"
#include "demo_site.h"
#include "pg_server.h"
#include "storage/settings.h"
#include "temp_program_dir.h"

#include <gtest/gtest.h>

namespace {

constexpr int leaseSeconds = 600;  // longer than the test: only the ageing below expires it

// A machine of the agency: its folder named and its leases set before the console starts.
class Desk : public ConsoleProcess {
public:
    Desk(const TempProgramDir &dir, const QString &name, const demo::DemoSite &site, const QString &historyServer)
        : ConsoleProcess((prepare(dir, name),
                          QStringList{QStringLiteral("--program-dir"), dir.path(), QStringLiteral("--site"),
                                      QString::fromStdString(site.baseUrl()), QStringLiteral("--update-host"),
                                      QStringLiteral("127.0.0.1:9"), QStringLiteral("--history-server"), historyServer}))
    {
    }

private:
    static void prepare(const TempProgramDir &dir, const QString &name)
    {
        Settings settings(dir.file(QStringLiteral("velarion.ini")));
        settings.write(Setting::machineName, name);
        settings.write(Setting::leaseSeconds, QString::number(leaseSeconds));
    }
};

TEST(ProfileLeaseE2E, TheSecondMachineIsRefusedUntilTheKilledHoldersLeaseExpires)
{
    if (const QString reason = PgServer::missingReason(); !reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();
    PgServer server;
    ASSERT_TRUE(server.ok() && server.start()) << server.failure().toStdString();
    demo::Scenario scenario;
    scenario.delayMs = 0;
    scenario.accounts = {{"C100201", "secret", -1, -1, -1}};
    demo::DemoSite site(scenario);
    site.start(0);
    TempProgramDir dirA, dirB;
    PgSession leases(server.address());

    Desk deskA(dirA, QStringLiteral("desk-1"), site, server.uri());
    deskA.send("profile C100201\n");
    ASSERT_TRUE(deskA.waitFor(QStringLiteral("ok profile"))) << deskA.all().toStdString();

    Desk deskB(dirB, QStringLiteral("desk-2"), site, server.uri());
    const QString since = leases.text(QStringLiteral("SELECT to_char(taken_at, 'HH24:MI') FROM leases"));
    const QString refusal = QStringLiteral("Анкета C100201 уже открыта на машине «desk-1» с ") + since;
    deskB.send("profile C100201\n");
    ASSERT_TRUE(deskB.waitFor(QStringLiteral("error profile"))) << deskB.all().toStdString();
    EXPECT_EQ(deskB.withPrefix(QStringLiteral("error profile")).value(0), QStringLiteral("error profile: ") + refusal);
    // The first profile typed with the same ID is refused at its login, before the site hears of it.
    deskB.send("id C100201\npassword secret\ncode 4711\nget-templates\n");
    ASSERT_TRUE(deskB.waitFor(QStringLiteral("error get-templates"))) << deskB.all().toStdString();
    EXPECT_EQ(deskB.withPrefix(QStringLiteral("error get-templates")).value(0),
              QStringLiteral("error get-templates: ") + refusal);
    for (const demo::RecordedRequest &r : site.requests())
        EXPECT_FALSE(r.path == "/lady/login.php" && r.method == "POST") << "a login reached the site";
    deskB.send("id C100200\n");  // the first profile leaves the ID to the further one again

    deskA.kill();  // nothing freed: the lease stays until it expires
    deskB.send("profile C100201\n");
    ASSERT_TRUE(deskB.waitFor(QStringLiteral("error profile"))) << deskB.all().toStdString();
    leases.text(QStringLiteral("UPDATE leases SET heartbeat_at = now() - make_interval(secs => %1) RETURNING 1").arg(leaseSeconds + 1));
    deskB.send("profile C100201\n");
    ASSERT_TRUE(deskB.waitFor(QStringLiteral("ok profile"))) << deskB.all().toStdString();
    EXPECT_EQ(leases.text(QStringLiteral("SELECT machine_name FROM leases WHERE profile = 'C100201'")),
              u"desk-2");
    deskB.finish();
    EXPECT_TRUE(leases.text(QStringLiteral("SELECT machine_name FROM leases")).isEmpty());
}

} // namespace

// Copies of velarion-console on two program folders (two machines) mailing two profiles against
// the simulated site write to one throwaway PostgreSQL server: the agency's readings show both,
// each row named by its machine and profile, matching what the site received. A server that goes
// away in the middle of a run, or a copy killed while rows wait, loses nothing and doubles
// nothing.

#include "console_process.h"
#include "demo_site.h"
#include "pg_server.h"
#include "history/history_store.h"
#include "history/row_origin.h"
#include "history/server_history_store.h"
#include "storage/settings.h"
#include "temp_program_dir.h"
#include "wait_until.h"

#include <QDate>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSysInfo>
#include <gtest/gtest.h>

#include <set>

namespace {

// velarion-console on one program folder, writing its history to historyServer.
class Console : public ConsoleProcess {
public:
    Console(const TempProgramDir &dir, const demo::DemoSite &site, const QString &historyServer)
        : ConsoleProcess({QStringLiteral("--program-dir"), dir.path(), QStringLiteral("--site"),
                          QString::fromStdString(site.baseUrl()), QStringLiteral("--update-host"),
                          QStringLiteral("127.0.0.1:9"), QStringLiteral("--history-server"), historyServer})
    {
    }
};

QByteArray mailOnce(const char *profile, const char *password)
{
    return QByteArray("id ") + profile + "\npassword " + password
           + "\nwait-captcha\ncode 4711\nget-templates\ntick 0\nstart\nwait-run\n";
}

// Six men; the first account may send 3 mails a day, the second 2: each run ends on its
// profile's maximum.
demo::Scenario twoAccounts()
{
    demo::Scenario s;
    s.delayMs = 0;
    for (int n = 1; n <= 6; ++n)
        s.men.push_back({"Man " + std::to_string(n), "M" + std::to_string(1000 + n), true});
    s.templates = {{"AT0001", "A - Mail category", "Hello there", 1}};
    s.profileMax = 3;
    s.accounts = {{"C100201", "secret2", -1, -1, 2}};
    return s;
}

QString machineOf(const TempProgramDir &dir)
{
    return Settings(dir.file(QStringLiteral("velarion.ini"))).read(Setting::machineId);
}

int sentBy(const demo::DemoSite &site, const std::string &profile)
{
    int n = 0;
    for (const demo::SentMail &m : site.sentMails())
        n += m.womanId == profile;
    return n;
}

// The attempts of a history.db by id.
std::set<qint64> localAttemptIds(const QString &file)
{
    std::set<qint64> ids;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("agency-e2e"));
        db.setDatabaseName(file);
        EXPECT_TRUE(db.open());
        QSqlQuery q(db);
        EXPECT_TRUE(q.exec(QStringLiteral("SELECT id FROM attempts")));
        while (q.next())
            ids.insert(q.value(0).toLongLong());
    }
    QSqlDatabase::removeDatabase(QStringLiteral("agency-e2e"));
    return ids;
}

std::vector<qint64> serverAttemptIds(ServerHistoryStore &server, const QString &machine, QDate day)
{
    std::vector<qint64> ids;
    for (const OriginatedAttempt &a : server.attempts(day, day)) {
        if (a.origin.machine == machine)
            ids.push_back(a.localId);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The attempts of a history.db and its runs left open or interrupted.
std::pair<int, int> localAttemptsAndOpenRuns(const QString &file)
{
    std::pair<int, int> counts;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("agency-e2e-runs"));
        db.setDatabaseName(file);
        EXPECT_TRUE(db.open());
        QSqlQuery q(db);
        EXPECT_TRUE(q.exec(QStringLiteral("SELECT (SELECT COUNT(*) FROM attempts), (SELECT COUNT(*) FROM runs WHERE "
                                          "ended IS NULL OR endReason = 'interrupted')")) && q.next());
        counts = {q.value(0).toInt(), q.value(1).toInt()};
    }
    QSqlDatabase::removeDatabase(QStringLiteral("agency-e2e-runs"));
    return counts;
}

class AgencyHistoryE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const QString reason = PgServer::missingReason(); !reason.isEmpty())
            GTEST_SKIP() << reason.toStdString();
        ASSERT_TRUE(server.ok() && server.start()) << server.failure().toStdString();
        site.start(0);
    }

    PgServer server;
    demo::DemoSite site{twoAccounts()};
    const QDate today = QDate::currentDate();
};

TEST_F(AgencyHistoryE2E, TwoMachinesMailingTwoProfilesMeetOnOneServer)
{
    TempProgramDir first, second;
    Settings(first.file(QStringLiteral("velarion.ini"))).write(Setting::machineName, QStringLiteral("Стол 1"));
    Console a(first, site, server.uri());
    Console b(second, site, server.uri());
    a.send(mailOnce("C100200", "secret"));
    b.send(mailOnce("C100201", "secret2"));
    ASSERT_TRUE(a.waitFor(QStringLiteral("ok wait-run"))) << a.all().toStdString();
    ASSERT_TRUE(b.waitFor(QStringLiteral("ok wait-run"))) << b.all().toStdString();
    // A copy's agency reading waits for its own rows only: both copies' rows are on the server
    // before either reads the agency's figures. Then B's reading first.
    ServerHistoryStore agency(server.address());
    ASSERT_TRUE(waitUntil([&] { return agency.dayTotals(today).attempts == int(site.dialogueEnds().size()); }));
    b.send("stats\nstats scope=agency\n");
    ASSERT_TRUE(b.waitFor(QStringLiteral("stats ")) && b.waitFor(QStringLiteral("stats "))) << b.all().toStdString();
    a.send("stats scope=agency\nquit\n");
    a.finish();
    b.send("quit\n");
    b.finish();

    const QList<OriginTotals> rows = agency.originTotals(today);
    ASSERT_EQ(rows.size(), 2);
    const QString machineA = machineOf(first), machineB = machineOf(second);
    ASSERT_FALSE(machineA.isEmpty());
    ASSERT_NE(machineA, machineB);
    std::map<QString, OriginTotals> byProfile;
    for (const OriginTotals &r : rows)
        byProfile[r.profile] = r;
    EXPECT_EQ(byProfile[QStringLiteral("C100200")].origin.machine, machineA);
    EXPECT_EQ(byProfile[QStringLiteral("C100201")].origin.machine, machineB);
    EXPECT_FALSE(byProfile[QStringLiteral("C100200")].origin.host.isEmpty());
    // What the site received: each profile's mails, and one last attempt each refused by the
    // profile's maximum.
    EXPECT_EQ(byProfile[QStringLiteral("C100200")].totals.sent, sentBy(site, "C100200"));
    EXPECT_EQ(byProfile[QStringLiteral("C100201")].totals.sent, sentBy(site, "C100201"));
    EXPECT_EQ(sentBy(site, "C100200"), 3);
    EXPECT_EQ(sentBy(site, "C100201"), 2);
    const DayTotals all = agency.dayTotals(today);
    EXPECT_EQ(all.attempts, int(site.dialogueEnds().size()));
    EXPECT_EQ(serverAttemptIds(agency, machineA, today).size(), localAttemptIds(first.file(QStringLiteral("history.db"))).size());

    // The console's line for the whole agency, and for its own program.
    const QString line = QStringLiteral("stats day=%1 attempts=%2 sent=%3 notSent=%4 failed=%5")
                             .arg(today.toString(QStringLiteral("yyyy-MM-dd")))
                             .arg(all.attempts)
                             .arg(all.sent)
                             .arg(all.notSent)
                             .arg(all.failed);
    EXPECT_EQ(a.withPrefix(QStringLiteral("stats ")), QStringList{line});
    const QStringList bStats = b.withPrefix(QStringLiteral("stats "));
    ASSERT_EQ(bStats.size(), 2);
    EXPECT_EQ(bStats[0], QStringLiteral("stats day=%1 attempts=3 sent=2 notSent=0 failed=0").arg(today.toString(QStringLiteral("yyyy-MM-dd"))));
    EXPECT_EQ(bStats[1], line);

    // Then a line per machine: the first by the name its settings give, the second by its host.
    QStringList machineLines;
    for (const OriginTotals &m : totalsPerMachine(rows)) {
        machineLines << QStringLiteral("stats-machine id=%1 sent=%2 notSent=%3 name=%4")
                            .arg(m.origin.machine)
                            .arg(m.totals.sent)
                            .arg(m.totals.notSent)
                            .arg(m.origin.machine == machineA ? QStringLiteral("Стол 1") : QSysInfo::machineHostName());
    }
    EXPECT_EQ(a.withPrefix(QStringLiteral("stats-machine ")), machineLines);
    const QStringList lines = a.all().split(u'\n');
    EXPECT_LT(lines.indexOf(line), lines.indexOf(machineLines.value(0)));

    // Renamed, the first machine's rows read under its new name.
    Settings(first.file(QStringLiteral("velarion.ini"))).write(Setting::machineName, QStringLiteral("Стол 3"));
    Console renamed(first, site, server.uri());
    renamed.send("stats scope=agency\nquit\n");
    renamed.finish();
    EXPECT_TRUE(renamed.withPrefix(QStringLiteral("stats-machine id=") + machineA).value(0).endsWith(u"name=Стол 3"))
        << renamed.all().toStdString();
}

TEST_F(AgencyHistoryE2E, AServerAwayInTheMiddleOfARunLosesAndDoublesNothing)
{
    TempProgramDir dir;
    // The server goes away as the second mail's dialogue starts.
    std::atomic<int> letterForms = 0;
    site.setOnRequest([this, &letterForms](const demo::RecordedRequest &r) {
        if (r.path == "/lady/send_letter.php" && ++letterForms == 2)
            server.stop();
    });
    Console console(dir, site, server.uri());
    console.send(mailOnce("C100200", "secret") + "stats\n");
    ASSERT_TRUE(console.waitFor(QStringLiteral("ok wait-run"))) << console.all().toStdString();
    ASSERT_TRUE(console.waitFor(QStringLiteral("stats "))) << console.all().toStdString();
    site.setOnRequest({});
    EXPECT_GE(letterForms.load(), 2);
    EXPECT_EQ(console.withPrefix(QStringLiteral("run-summary ")),
              QStringList{QStringLiteral("run-summary sent=3 notSent=0 failed=0 reason=profile-maximum")});
    EXPECT_EQ(console.containing(QStringLiteral("сервер общей истории недоступен")).size(), 1) << console.all().toStdString();

    ASSERT_TRUE(server.start());
    console.send("stats scope=agency\nquit\n");
    console.finish();
    EXPECT_EQ(console.containing(QStringLiteral("сервер общей истории снова доступен")).size(), 1) << console.all().toStdString();

    ServerHistoryStore agency(server.address());
    const std::set<qint64> local = localAttemptIds(dir.file(QStringLiteral("history.db")));
    const std::vector<qint64> onServer = serverAttemptIds(agency, machineOf(dir), today);
    EXPECT_EQ(std::set<qint64>(onServer.begin(), onServer.end()), local);
    EXPECT_EQ(onServer.size(), local.size());
    EXPECT_EQ(agency.dayTotals(today).sent, 3);
}

TEST_F(AgencyHistoryE2E, RowsQueuedWhenTheCopyIsKilledArriveOnceAtItsNextStart)
{
    TempProgramDir dir;
    ASSERT_TRUE(server.stop());
    {
        Console console(dir, site, server.uri());
        console.send(mailOnce("C100200", "secret") + "stats\n");
        ASSERT_TRUE(console.waitFor(QStringLiteral("ok wait-run"))) << console.all().toStdString();
        ASSERT_TRUE(console.waitFor(QStringLiteral("stats "))) << console.all().toStdString();
        console.kill();
    }
    ASSERT_TRUE(server.start());
    Console again(dir, site, server.uri());
    again.send("stats scope=agency\nquit\n");
    again.finish();

    ServerHistoryStore agency(server.address());
    const std::set<qint64> local = localAttemptIds(dir.file(QStringLiteral("history.db")));
    const std::vector<qint64> onServer = serverAttemptIds(agency, machineOf(dir), today);
    EXPECT_EQ(local.size(), 4u);
    EXPECT_EQ(std::set<qint64>(onServer.begin(), onServer.end()), local);
    EXPECT_EQ(onServer.size(), local.size());
    EXPECT_EQ(again.withPrefix(QStringLiteral("stats ")),
              QStringList{QStringLiteral("stats day=%1 attempts=4 sent=3 notSent=0 failed=0").arg(today.toString(QStringLiteral("yyyy-MM-dd")))});
}

// The server's attempts held all along: a run with skip-answered starts and mails at once,
// history.db holds every attempt the site saw, the commands answer (the agency's reading that the
// server is not answering), and SIGTERM ends the program with its run closed. Once the server
// answers again every row reaches it, once.
TEST_F(AgencyHistoryE2E, AStalledServerHoldsUpNeitherTheRunNorTheCommandsNorTheClose)
{
    ServerHistoryStore(server.address()).connect();
    PgSession lock(server.address());
    ASSERT_TRUE(lock.lockAttempts());
    TempProgramDir dir;
    {
        Console console(dir, site, server.uri());
        console.send("id C100200\nskip-answered on\n" + mailOnce("C100200", "secret")
                     + "stats\nprofiles\nstats scope=agency\nstop\n");
        ASSERT_TRUE(console.waitFor(QStringLiteral("ok wait-run"))) << console.all().toStdString();
        ASSERT_TRUE(console.waitFor(QStringLiteral("stats "))) << console.all().toStdString();
        ASSERT_TRUE(console.waitFor(QStringLiteral("profile C100200 "))) << console.all().toStdString();
        ASSERT_TRUE(console.waitFor(QStringLiteral("error stats: Сервер истории агентства пока не отвечает")))
            << console.all().toStdString();
        ASSERT_TRUE(console.waitFor(QStringLiteral("ok stop"))) << console.all().toStdString();
        EXPECT_EQ(console.withPrefix(QStringLiteral("stats day=")),
                  QStringList{QStringLiteral("stats day=%1 attempts=4 sent=3 notSent=0 failed=0").arg(today.toString(QStringLiteral("yyyy-MM-dd")))});
        EXPECT_EQ(localAttemptsAndOpenRuns(dir.file(QStringLiteral("history.db"))),
                  (std::pair<int, int>{int(site.dialogueEnds().size()), 0}));
        console.terminate();
        EXPECT_EQ(console.exitCode(), 0) << console.all().toStdString();
    }
    EXPECT_EQ(localAttemptsAndOpenRuns(dir.file(QStringLiteral("history.db"))), (std::pair<int, int>{4, 0}));

    ASSERT_TRUE(lock.release());
    Console again(dir, site, server.uri());
    again.send("stats scope=agency\nquit\n");
    again.finish();
    ServerHistoryStore agency(server.address());
    EXPECT_EQ(serverAttemptIds(agency, machineOf(dir), today).size(), 4u);
    EXPECT_EQ(agency.dayTotals(today).sent, sentBy(site, "C100200"));
}

} // namespace

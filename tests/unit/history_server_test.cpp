// The agency's shared history: the server address as typed, the local file as the outbox (rows
// with their machine, host and UTC time; an earlier file keeps its rows), and the PostgreSQL store
// on a throwaway server: tables made once, rows stored exactly once however often sent, readings
// over every machine.

#include "core/errors.h"
#include "engine/options.h"
#include "engine/velarion.h"
#include "fake_view.h"
#include "pg_server.h"
#include "history/agency_history.h"
#include "history/history.h"
#include "history/history_outbox.h"
#include "history/history_server_address.h"
#include "history/history_store.h"
#include "history/history_uploader.h"
#include "history/row_origin.h"
#include "history/server_history_store.h"
#include "storage/settings.h"
#include "temp_program_dir.h"
#include "test_day.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

namespace {

AttemptRecord attempt(const QString &profile, const QString &outcome, const char *time = "10:00:00",
                      const QString &tpl = QStringLiteral("AT1"))
{
    return AttemptRecord{at(time), 1, profile, QStringLiteral("M1001"), tpl, QStringLiteral("A"), outcome, QString()};
}

// ---- the address ----

struct UriCase {
    const char *uri;
    HistoryServerAddress expected;
};

TEST(HistoryServerUri, ReadsTheUsualForms)
{
    const UriCase cases[] = {
        {"postgresql://agent:pa%40ss@db.example.net:6543/agency",
         {QStringLiteral("db.example.net"), 6543, QStringLiteral("agency"), QStringLiteral("agent"), QStringLiteral("pa@ss")}},
        {"postgres://agent@10.0.0.5/agency", {QStringLiteral("10.0.0.5"), 5432, QStringLiteral("agency"), QStringLiteral("agent"), {}}},
        {"postgresql://agent:x@[::1]:5433/agency", {QStringLiteral("::1"), 5433, QStringLiteral("agency"), QStringLiteral("agent"), QStringLiteral("x")}},
        {"postgresql://agent@:5444/agency?host=/run/pg%20sock",
         {QStringLiteral("/run/pg sock"), 5444, QStringLiteral("agency"), QStringLiteral("agent"), {}}},
        {"postgresql:///agency?host=/tmp&user=agent&password=p:w",
         {QStringLiteral("/tmp"), 5432, QStringLiteral("agency"), QStringLiteral("agent"), QStringLiteral("p:w")}},
    };
    for (const UriCase &c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(parseHistoryServerUri(QString::fromUtf8(c.uri)), c.expected);
    }
}

TEST(HistoryServerUri, RefusesWhatIsNotOneAndNeverRepeatsThePassword)
{
    const char *cases[] = {
        "",
        "mysql://agent:hunter2@host/agency",
        "postgresql://agent:hunter2@host:0/agency",
        "postgresql://agent:hunter2@host:99999/agency",
        "postgresql://agent:hunter2@host:54x/agency",
        "postgresql://agent:hunter2@host",
        "postgresql://:hunter2@host/agency",
        "postgresql://agent:hunter2@/agency",
        "postgresql://agent:hunter2@host/agency?sslmode=require&x=hunter2",
        "postgresql://agent:hunter2@[::1/agency",
    };
    for (const char *uri : cases) {
        SCOPED_TRACE(uri);
        try {
            parseHistoryServerUri(QString::fromUtf8(uri));
            ADD_FAILURE() << "accepted";
        } catch (const VelarionError &e) {
            EXPECT_TRUE(e.message().startsWith(u"not a history server address")) << e.message().toStdString();
            EXPECT_FALSE(e.message().contains(u"hunter2")) << e.message().toStdString();
        }
    }
}

TEST(HistoryServerUri, DisplayTextLeavesThePasswordOut)
{
    const HistoryServerAddress a = parseHistoryServerUri(QStringLiteral("postgresql://agent:hunter2@db:6543/agency"));
    EXPECT_EQ(a.displayText(), u"postgresql://agent@db:6543/agency");
}

// ---- the settings and the command line ----

TEST(HistoryServerSettings, EmptyMeansTheLocalFileAndThePasswordIsStoredEnciphered)
{
    TempProgramDir dir;
    FakeView view;
    VirtualTime time;
    {
        Velarion app(view, dir.options(), systemClock(), time);
        EXPECT_FALSE(app.historyServer().isSet());
        app.storeHistoryServer(parseHistoryServerUri(QStringLiteral("postgresql://agent:hunter2@db.example.net:6543/agency")));
    }
    QFile ini(dir.file(QStringLiteral("velarion.ini")));
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QByteArray text = ini.readAll();
    EXPECT_TRUE(text.contains("[HISTORY]")) << text.toStdString();
    EXPECT_TRUE(text.contains("host=db.example.net")) << text.toStdString();
    EXPECT_FALSE(text.contains("hunter2")) << text.toStdString();

    Velarion again(view, dir.options(), systemClock(), time);
    EXPECT_EQ(again.historyServer(), (HistoryServerAddress{QStringLiteral("db.example.net"), 6543, QStringLiteral("agency"),
                                                            QStringLiteral("agent"), QStringLiteral("hunter2")}));
}

TEST(HistoryServerSettings, TheCommandLineOverridesTheSettingsForOneStart)
{
    TempProgramDir dir;
    FakeView view;
    VirtualTime time;
    {
        Velarion app(view, dir.options(), systemClock(), time);
        app.storeHistoryServer(parseHistoryServerUri(QStringLiteral("postgresql://agent@db.example.net/agency")));
    }
    const CommandLine line = parseCommandLine(
        {QStringLiteral("velarion"), QStringLiteral("--history-server"), QStringLiteral("postgresql://other:pw@:5544/shared?host=/run/pg")},
        QStringLiteral("velarion"), QString());
    ASSERT_EQ(line.exitCode, -1) << line.output.toStdString();
    Options options = dir.options();
    options.historyServer = line.options.historyServer;
    Velarion app(view, options, systemClock(), time);
    EXPECT_EQ(app.historyServer(), (HistoryServerAddress{QStringLiteral("/run/pg"), 5544, QStringLiteral("shared"),
                                                          QStringLiteral("other"), QStringLiteral("pw")}));
}

TEST(HistoryServerSettings, AMalformedAddressOnTheCommandLineIsRefusedWithoutThePassword)
{
    const CommandLine line = parseCommandLine(
        {QStringLiteral("velarion-console"), QStringLiteral("--history-server"), QStringLiteral("postgresql://agent:hunter2@db:99999/x")},
        QStringLiteral("velarion-console"), QString());
    EXPECT_EQ(line.exitCode, 2);
    EXPECT_TRUE(line.output.contains(u"--history-server: not a history server address")) << line.output.toStdString();
    EXPECT_FALSE(line.output.contains(u"hunter2")) << line.output.toStdString();
}

TEST(HistoryServerSettings, TheMachineIdIsMadeOnceAndKeptInTheSettings)
{
    TempProgramDir dir;
    FakeView view;
    VirtualTime time;
    QString id;
    {
        Velarion app(view, dir.options(), systemClock(), time);
        id = app.machineId();
        EXPECT_EQ(app.machineId(), id);
    }
    EXPECT_EQ(id.size(), 36);
    Velarion again(view, dir.options(), systemClock(), time);
    EXPECT_EQ(again.machineId(), id);
    EXPECT_EQ(Settings(dir.file(QStringLiteral("velarion.ini"))).read(Setting::machineId), id);

    TempProgramDir other;
    Velarion elsewhere(view, other.options(), systemClock(), time);
    EXPECT_NE(elsewhere.machineId(), id);
}

// ---- the local file as the outbox ----

struct OutboxFixture : ::testing::Test {
    TempProgramDir dir;
    QStringList logged;
    LogFn log = [this](const QString &m, int) { logged << m; };
    QString file() const { return dir.file(QStringLiteral("history.db")); }
};

TEST_F(OutboxFixture, NewRowsCarryTheirMachineHostAndUtcTimeUntilSent)
{
    HistoryStore store(file(), log);
    store.setOrigin(QStringLiteral("m-1"), QStringLiteral("office-pc"));
    HistoryOutbox outbox(file(), RowOrigin{QStringLiteral("m-2"), QStringLiteral("other-pc")});
    const qint64 runId = store.beginRun(QStringLiteral("C100200"), at("09:59:00"));
    store.recordAttempt(attempt(QStringLiteral("C100200"), Outcome::sent));
    store.recordAttempt(attempt(QStringLiteral("C100200"), Outcome::refused, "10:01:00"));

    QList<OriginatedAttempt> unsent = outbox.unsentAttempts(10);
    ASSERT_EQ(unsent.size(), 2);
    EXPECT_EQ(unsent[0].origin, (RowOrigin{QStringLiteral("m-1"), QStringLiteral("office-pc")}));
    EXPECT_EQ(unsent[0].atUtc, at("10:00:00").toUTC());
    EXPECT_EQ(unsent[0].record.outcome, Outcome::sent);
    EXPECT_LT(unsent[0].localId, unsent[1].localId);
    EXPECT_EQ(unsent[0].uid.size(), 36);
    EXPECT_NE(unsent[0].uid, unsent[1].uid);
    EXPECT_EQ(outbox.unsentAttempts(1).size(), 1);
    EXPECT_EQ(outbox.unsentAttempts(10, unsent[0].localId).size(), 1);

    outbox.markAttemptsSent({unsent[0]});
    unsent = outbox.unsentAttempts(10);
    ASSERT_EQ(unsent.size(), 1);
    EXPECT_EQ(unsent[0].record.outcome, Outcome::refused);

    QList<OriginatedRun> runs = outbox.unsentRuns(10);
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs[0].record.id, runId);
    EXPECT_FALSE(runs[0].record.ended.isValid());
    // The run ends after it was read for sending: noting the read copy sent leaves its end to go.
    RunRecord ended{runId, QStringLiteral("C100200"), at("09:59:00"), at("10:02:00"), 1, 1, 0, RunEnd::stop};
    store.endRun(ended);
    outbox.markRunsSent(runs);
    runs = outbox.unsentRuns(10);
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs[0].record.ended, at("10:02:00"));
    EXPECT_EQ(runs[0].endedUtc, at("10:02:00").toUTC());
    outbox.markRunsSent(runs);
    EXPECT_TRUE(outbox.unsentRuns(10).isEmpty());
    EXPECT_TRUE(logged.isEmpty()) << logged.join(u'\n').toStdString();
}

// Keeping the history in check never removes what the agency's server has not had yet.
TEST_F(OutboxFixture, OldAttemptsNotYetSentStayUntilSent)
{
    HistoryStore store(file(), log);
    AttemptRecord old = attempt(QStringLiteral("C100200"), Outcome::sent);
    old.at = old.at.addDays(-40);
    for (int i = 0; i < 3; ++i)
        store.recordAttempt(old);
    HistoryOutbox outbox(file(), {});
    QList<OriginatedAttempt> unsent = outbox.unsentAttempts(10);
    ASSERT_EQ(unsent.size(), 3);
    outbox.markAttemptsSent({unsent[0]});

    const QDate cut = old.at.date().addDays(1);
    EXPECT_EQ(store.removeUploadedAttemptsBefore(cut, 10), 1);
    EXPECT_EQ(outbox.unsentAttempts(10).size(), 2);
    EXPECT_EQ(store.removeAttemptsBefore(cut, 10), 2);  // without a server nothing waits to be sent
    EXPECT_TRUE(logged.isEmpty()) << logged.join(u'\n').toStdString();
}

// A history.db as the program wrote it before rows named their machine: its rows stay, read as
// they did, and go to the server as this machine's.
TEST_F(OutboxFixture, AFileFromBeforeKeepsItsRowsAndSendsThemAsThisMachines)
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("v2-file"));
        db.setDatabaseName(file());
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        for (const char *statement :
             {"CREATE TABLE attempts (id INTEGER PRIMARY KEY, at TEXT, run INTEGER, profile TEXT, man TEXT, "
              "template TEXT, category TEXT, outcome TEXT, detail TEXT)",
              "CREATE TABLE runs (id INTEGER PRIMARY KEY, profile TEXT, started TEXT, ended TEXT, sent INTEGER, "
              "notSent INTEGER, failed INTEGER, endReason TEXT, pausedSeconds INTEGER NOT NULL DEFAULT 0)",
              "INSERT INTO runs VALUES (3, 'C100200', '2024-05-14T09:00:00', '2024-05-14T09:30:00', 1, 1, 0, 'stop', 0)",
              "INSERT INTO attempts VALUES (11, '2024-05-14T09:10:00', 3, 'C100200', 'M1', 'AT1', 'A', 'sent', '')",
              "INSERT INTO attempts VALUES (12, '2024-05-14T09:20:00', 3, 'C100200', 'M2', 'AT1', 'A', 'refused', '')",
              "PRAGMA user_version = 2"})
            ASSERT_TRUE(q.exec(QLatin1String(statement))) << statement;
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("v2-file"));

    HistoryStore store(file(), log);
    EXPECT_EQ(store.dayTotals(day), (DayTotals{day, 2, 1, 1, 0}));
    HistoryOutbox outbox(file(), RowOrigin{QStringLiteral("m-1"), QStringLiteral("office-pc")});
    const QList<OriginatedAttempt> unsent = outbox.unsentAttempts(10);
    ASSERT_EQ(unsent.size(), 2);
    EXPECT_EQ(unsent[0].localId, 11);
    EXPECT_EQ(unsent[0].origin.machine, u"m-1");
    EXPECT_EQ(unsent[1].record.man, u"M2");
    EXPECT_FALSE(unsent[0].uid.isEmpty());
    EXPECT_NE(unsent[0].uid, unsent[1].uid);
    const QList<OriginatedRun> runs = outbox.unsentRuns(10);
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs[0].record.sent, 1);
    EXPECT_EQ(runs[0].origin.host, u"office-pc");
    EXPECT_TRUE(logged.isEmpty()) << logged.join(u'\n').toStdString();
}

// ---- the PostgreSQL store ----

class ServerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const QString reason = PgServer::missingReason(); !reason.isEmpty())
            GTEST_SKIP() << reason.toStdString();
        server = std::make_unique<PgServer>();
        ASSERT_TRUE(server->ok() && server->start()) << server->failure().toStdString() << server->log().toStdString();
    }

    static OriginatedAttempt fromMachine(const QString &machine, qint64 localId, const AttemptRecord &record)
    {
        return OriginatedAttempt{localId, RowOrigin{machine, machine + QStringLiteral("-host")}, record.at.toUTC(), record,
                                 machine + u'/' + QString::number(localId)};
    }

    std::unique_ptr<PgServer> server;
};

TEST_F(ServerFixture, RowsSentAgainAreStoredOnceAndReadOverEveryMachine)
{
    ServerHistoryStore first(server->address());
    ServerHistoryStore second(server->address());
    first.connect();
    second.connect();  // the tables are there already: nothing changes
    const QList<OriginatedAttempt> fromA = {
        fromMachine(QStringLiteral("A"), 1, attempt(QStringLiteral("C100200"), Outcome::sent, "10:00:00", QStringLiteral("AT1"))),
        fromMachine(QStringLiteral("A"), 2, attempt(QStringLiteral("C100200"), Outcome::refused, "10:01:00", QStringLiteral("AT1"))),
        fromMachine(QStringLiteral("A"), 3, attempt(QStringLiteral("C100200"), Outcome::failed, "10:02:00", QString())),
    };
    // Machine B's local ids overlap A's: the machine tells them apart.
    const QList<OriginatedAttempt> fromB = {
        fromMachine(QStringLiteral("B"), 1, attempt(QStringLiteral("C100201"), Outcome::sent, "11:00:00", QStringLiteral("AT2"))),
        fromMachine(QStringLiteral("B"), 2, attempt(QStringLiteral("C100201"), Outcome::sent, "11:01:00", QStringLiteral("AT2"))),
    };
    first.sendAttempts(fromA);
    first.sendAttempts(fromA.mid(1));  // as after a kill between sending and noting it sent
    second.sendAttempts(fromB);

    EXPECT_EQ(first.dayTotals(day), (DayTotals{day, 5, 3, 1, 1}));
    EXPECT_EQ(first.dayTotals(day, QStringLiteral("C100201")), (DayTotals{day, 2, 2, 0, 0}));
    const QList<DayTotals> days = second.dailyTotals(day.addDays(-1), day);
    ASSERT_EQ(days.size(), 2);
    EXPECT_EQ(days[0], DayTotals{day.addDays(-1)});
    EXPECT_EQ(days[1].attempts, 5);
    EXPECT_EQ(first.profileTotals(day),
              (QList<ProfileTotals>{{QStringLiteral("C100200"), {day, 3, 1, 1, 1}}, {QStringLiteral("C100201"), {day, 2, 2, 0, 0}}}));
    EXPECT_EQ(first.originTotals(day),
              (QList<OriginTotals>{{{QStringLiteral("A"), QStringLiteral("A-host")}, QStringLiteral("C100200"), {day, 3, 1, 1, 1}},
                                   {{QStringLiteral("B"), QStringLiteral("B-host")}, QStringLiteral("C100201"), {day, 2, 2, 0, 0}}}));
    EXPECT_EQ(first.templateTotals(day),
              (QList<TemplateTotals>{{QStringLiteral("AT1"), 1, 1}, {QStringLiteral("AT2"), 2, 0}}));
    const QList<OriginatedAttempt> all = first.attempts(day, day);
    ASSERT_EQ(all.size(), 5);
    EXPECT_EQ(all[0].origin.machine, u"A");
    EXPECT_EQ(all[0].record, fromA[0].record);
    EXPECT_EQ(all[0].atUtc, fromA[0].atUtc);
    EXPECT_EQ(all[4].origin.machine, u"B");
    EXPECT_EQ(all[4].localId, 2);
}

TEST_F(ServerFixture, HostileTextsAndManyRowsArriveIntact)
{
    ServerHistoryStore store(server->address());
    QList<OriginatedAttempt> rows;
    for (int i = 1; i <= 450; ++i) {  // more than one statement's worth
        AttemptRecord r = attempt(QStringLiteral("C100200"), Outcome::failed);
        r.man = QStringLiteral("M%1'); DROP TABLE attempts; --").arg(i);
        r.detail = QStringLiteral("ответ ? $1 :name \"q\" \\ ") + QString::number(i);
        rows.append(fromMachine(QStringLiteral("A"), i, r));
    }
    store.sendAttempts(rows);
    const QList<OriginatedAttempt> back = store.attempts(day, day);
    ASSERT_EQ(back.size(), 450);
    EXPECT_EQ(back[449].record.man, rows[449].record.man);
    EXPECT_EQ(back[449].record.detail, rows[449].record.detail);
}

TEST_F(ServerFixture, RunsAreReplacedWhenTheyEnd)
{
    ServerHistoryStore store(server->address());
    const RowOrigin a{QStringLiteral("A"), QStringLiteral("A-host")};
    RunRecord run{7, QStringLiteral("C100200"), at("09:00:00"), {}, 0, 0, 0, {}};
    const QString uid = QStringLiteral("A/7");
    store.sendRuns({OriginatedRun{a, run.started.toUTC(), {}, run, uid}});
    run.ended = at("09:30:00");
    run.sent = 4;
    run.endReason = RunEnd::stop;
    store.sendRuns({OriginatedRun{a, run.started.toUTC(), run.ended.toUTC(), run, uid}});
    store.sendRuns({OriginatedRun{a, run.started.toUTC(), run.ended.toUTC(), run, uid}});
    // A finished run is never overwritten.
    RunRecord other = run;
    other.sent = 9;
    other.ended = at("09:45:00");
    store.sendRuns({OriginatedRun{a, run.started.toUTC(), other.ended.toUTC(), other, uid}});

    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("runs-check"));
    {
        db.setHostName(server->address().host);
        db.setPort(server->address().port);
        db.setDatabaseName(QStringLiteral("postgres"));
        db.setUserName(QStringLiteral("velarion"));
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT COUNT(*), MAX(sent), MAX(end_reason), MAX(ended) FROM runs")) && q.next());
        EXPECT_EQ(q.value(0).toInt(), 1);
        EXPECT_EQ(q.value(1).toInt(), 4);
        EXPECT_EQ(q.value(2).toString(), RunEnd::stop);
        EXPECT_EQ(q.value(3).toString(), u"2024-05-14T09:30:00");
    }
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("runs-check"));
}

TEST_F(ServerFixture, AServerAwayThrowsWithoutThePasswordAndIsReachedAgainWhenBack)
{
    HistoryServerAddress address = server->address();
    address.password = QStringLiteral("hunter2");
    ServerHistoryStore store(address);
    store.connect();
    ASSERT_TRUE(server->stop());
    try {
        store.sendAttempts({fromMachine(QStringLiteral("A"), 1, attempt(QStringLiteral("C100200"), Outcome::sent))});
        ADD_FAILURE() << "sent to a stopped server";
    } catch (const VelarionError &e) {
        EXPECT_FALSE(e.message().contains(u"hunter2")) << e.message().toStdString();
        EXPECT_FALSE(store.isConnected());
    }
    EXPECT_THROW(store.connect(), VelarionError);
    ASSERT_TRUE(server->start());
    store.sendAttempts({fromMachine(QStringLiteral("A"), 1, attempt(QStringLiteral("C100200"), Outcome::sent))});
    EXPECT_EQ(store.dayTotals(day).sent, 1);
}

// The program killed after the server got rows but before the file noted them: they go again at
// the next start and are stored once. The server away: nothing is lost, and once it is back the
// rows written meanwhile arrive, each once.
TEST_F(ServerFixture, TheOutboxReachesTheServerExactlyOnceAcrossAKillAndAnOutage)
{
    TempProgramDir dir;
    QStringList logged;
    auto local = std::make_unique<HistoryStore>(dir.file(QStringLiteral("history.db")), [&](const QString &m, int) { logged << m; });
    local->setOrigin(QStringLiteral("m-1"), QStringLiteral("office-pc"));
    ServerHistoryStore server(this->server->address());
    for (const char *time : {"10:00:00", "10:01:00", "10:02:00"})
        local->recordAttempt(attempt(QStringLiteral("C100200"), Outcome::sent, time));
    HistoryOutbox outbox(dir.file(QStringLiteral("history.db")), {});
    server.sendAttempts(outbox.unsentAttempts(10));  // sent, then killed before noting it
    local.reset();

    local = std::make_unique<HistoryStore>(dir.file(QStringLiteral("history.db")), [&](const QString &m, int) { logged << m; });
    local->setOrigin(QStringLiteral("m-1"), QStringLiteral("office-pc"));
    const qint64 runId = local->beginRun(QStringLiteral("C100200"), at("10:03:00"));
    local->recordAttempt(attempt(QStringLiteral("C100200"), Outcome::refused, "10:04:00"));
    HistoryUploader uploader(outbox, server);
    EXPECT_EQ(uploader.uploadPending(2), 5);  // three again, the new one, the run
    EXPECT_EQ(uploader.uploadPending(2), 0);

    ASSERT_TRUE(this->server->stop());
    local->recordAttempt(attempt(QStringLiteral("C100200"), Outcome::sent, "10:05:00"));
    local->endRun(RunRecord{runId, QStringLiteral("C100200"), at("10:03:00"), at("10:06:00"), 1, 1, 0, RunEnd::stop});
    EXPECT_THROW(uploader.uploadPending(), VelarionError);
    EXPECT_EQ(outbox.unsentAttempts(10).size(), 1);
    ASSERT_TRUE(this->server->start());
    EXPECT_EQ(uploader.uploadPending(), 2);

    EXPECT_EQ(server.dayTotals(day), (DayTotals{day, 5, 4, 1, 0}));
    const QList<OriginatedAttempt> all = server.attempts(day, day);
    ASSERT_EQ(all.size(), 5);
    for (const OriginatedAttempt &a : all)
        EXPECT_EQ(a.origin, (RowOrigin{QStringLiteral("m-1"), QStringLiteral("office-pc")}));
    EXPECT_TRUE(logged.isEmpty()) << logged.join(u'\n').toStdString();
}

// ---- a row's identity on the server ----

// One program folder's history as the uploader sees it.
struct Machine {
    Machine(const QString &historyFile, const QString &machine) : file(historyFile), origin{machine, machine + QStringLiteral("-pc")}
    {
        open();
    }
    void open()
    {
        store = std::make_unique<HistoryStore>(file, [](const QString &, int) {});
        store->setOrigin(origin.machine, origin.host);
    }
    // A run of n sent mails on day.
    void mail(int n, QDate on = day)
    {
        const qint64 run = store->beginRun(QStringLiteral("C100200"), at("09:00:00", on));
        for (int i = 0; i < n; ++i) {
            AttemptRecord a = attempt(QStringLiteral("C100200"), Outcome::sent, "10:00:00");
            a.at = at("10:00:00", on).addSecs(i);
            a.run = run;
            store->recordAttempt(a);
        }
        store->endRun(RunRecord{run, QStringLiteral("C100200"), at("09:00:00", on), at("11:00:00", on), n, 0, 0, RunEnd::stop});
    }
    void upload(ServerHistoryStore &server)
    {
        HistoryOutbox outbox(file, origin);
        HistoryUploader(outbox, server).uploadPending();
    }
    int unsent()
    {
        HistoryOutbox outbox(file, origin);
        return int(outbox.unsentAttempts(100000).size());
    }

    QString file;
    RowOrigin origin;
    std::unique_ptr<HistoryStore> store;
};

struct RestartCase {
    const char *name;
    // Mails 3, sent to the server; then restarts the local ids as the case does and mails again.
    // Answers the attempts and runs the server should then hold.
    std::function<std::pair<int, int>(TempProgramDir &dir, ServerHistoryStore &server)> act;
};

// Local ids start again under one machine ID: the server still gets every row, once, and a finished
// run keeps its figures.
TEST_F(ServerFixture, EveryRowArrivesWhenLocalIdsStartAgain)
{
    const RestartCase cases[] = {
        {"a damaged file moved aside and a new one started",
         [](TempProgramDir &dir, ServerHistoryStore &server) {
             Machine m(dir.file(QStringLiteral("history.db")), QStringLiteral("m-1"));
             m.mail(3);
             m.upload(server);
             m.store.reset();
             EXPECT_TRUE(QFile::rename(m.file, dir.file(QStringLiteral("history.damaged.db"))));
             m.open();
             m.mail(21);
             m.upload(server);
             EXPECT_EQ(m.unsent(), 0);
             return std::pair{24, 2};
         }},
        {"keepDays removing every attempt",
         [](TempProgramDir &dir, ServerHistoryStore &server) {
             Machine m(dir.file(QStringLiteral("history.db")), QStringLiteral("m-1"));
             m.mail(3, day.addDays(-10));
             m.upload(server);
             EXPECT_EQ(m.store->removeUploadedAttemptsBefore(day, 1000), 3);
             m.mail(54);
             m.upload(server);
             EXPECT_EQ(m.unsent(), 0);
             return std::pair{57, 2};
         }},
        {"the program folder copied to another machine, its settings with it",
         [](TempProgramDir &dir, ServerHistoryStore &server) {
             Machine a(dir.file(QStringLiteral("history.db")), QStringLiteral("m-1"));
             a.mail(3);
             a.upload(server);
             a.store.reset();
             EXPECT_TRUE(QFile::copy(a.file, dir.file(QStringLiteral("copy.db"))));
             Machine b(dir.file(QStringLiteral("copy.db")), QStringLiteral("m-1"));
             a.open();
             a.mail(102);
             b.mail(26);
             a.upload(server);
             b.upload(server);
             return std::pair{131, 3};
         }},
    };
    for (const RestartCase &c : cases) {
        SCOPED_TRACE(c.name);
        PgSession session(server->address());
        ServerHistoryStore store(server->address());
        store.connect();
        EXPECT_TRUE(session.exec(QStringLiteral("TRUNCATE attempts, runs")));
        TempProgramDir dir;
        const auto [attempts, runs] = c.act(dir, store);
        EXPECT_EQ(session.count(QStringLiteral("SELECT COUNT(*) FROM attempts")), attempts);
        EXPECT_EQ(session.count(QStringLiteral("SELECT COUNT(*) FROM runs")), runs);
        // The first run's figures stay its own.
        EXPECT_EQ(session.count(QStringLiteral("SELECT COUNT(*) FROM runs WHERE sent = 3")), 1);
        EXPECT_EQ(session.count(QStringLiteral("SELECT SUM(sent) FROM runs")), attempts);
    }
}

// A row is noted sent only once the server is seen to hold it: one a trigger of the agency's
// drops stays in the outbox.
TEST_F(ServerFixture, ARowTheServerDidNotStoreStaysInTheOutbox)
{
    ServerHistoryStore server(this->server->address());
    server.connect();
    PgSession session(this->server->address());
    EXPECT_TRUE(session.exec(QStringLiteral("CREATE FUNCTION drop_bad() RETURNS trigger AS $$ BEGIN IF NEW.man = 'M-bad' THEN "
                                "RETURN NULL; END IF; RETURN NEW; END $$ LANGUAGE plpgsql")));
    EXPECT_TRUE(session.exec(QStringLiteral("CREATE TRIGGER drop_bad BEFORE INSERT ON attempts FOR EACH ROW EXECUTE FUNCTION drop_bad()")));
    TempProgramDir dir;
    Machine m(dir.file(QStringLiteral("history.db")), QStringLiteral("m-1"));
    m.store->recordAttempt(attempt(QStringLiteral("C100200"), Outcome::sent));
    AttemptRecord bad = attempt(QStringLiteral("C100200"), Outcome::sent, "10:01:00");
    bad.man = QStringLiteral("M-bad");
    m.store->recordAttempt(bad);
    HistoryOutbox outbox(m.file, m.origin);
    HistoryUploader uploader(outbox, server);
    EXPECT_EQ(uploader.uploadPending(), 1);
    EXPECT_EQ(uploader.refusedRows(), 1);
    const QList<OriginatedAttempt> left = outbox.unsentAttempts(10);
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left[0].record.man, u"M-bad");

    EXPECT_TRUE(session.exec(QStringLiteral("DROP TRIGGER drop_bad ON attempts")));
    EXPECT_EQ(uploader.uploadPending(), 1);
    EXPECT_TRUE(outbox.unsentAttempts(10).isEmpty());
    EXPECT_EQ(session.count(QStringLiteral("SELECT COUNT(*) FROM attempts")), 2);
}

// An attempt sent before its answer came (pending) takes the answer when sent again; any other
// repeat of a uid leaves the server's row as it is.
TEST_F(ServerFixture, ARepeatOfAUidCompletesOnlyAPendingAttempt)
{
    struct Step {
        const char *outcome;
        const char *stored;
    };
    const Step steps[] = {{"pending", "pending"}, {"sent", "sent"}, {"failed", "sent"}, {"pending", "sent"}};
    ServerHistoryStore store(server->address());
    for (const Step &step : steps) {
        SCOPED_TRACE(step.outcome);
        const QSet<QString> held = store.sendAttempts(
            {fromMachine(QStringLiteral("A"), 1, attempt(QStringLiteral("C100200"), QString::fromLatin1(step.outcome)))});
        EXPECT_EQ(held, QSet<QString>{QStringLiteral("A/1")});
        const QList<OriginatedAttempt> all = store.attempts(day, day);
        ASSERT_EQ(all.size(), 1);
        EXPECT_EQ(all[0].record.outcome, QString::fromLatin1(step.stored));
    }
}

// A server's tables from before uids: its rows get the uid the files give the rows they had sent,
// so nothing is stored twice, and local ids may repeat from then on.
TEST_F(ServerFixture, TablesFromBeforeUidsKeepTheirRowsOnce)
{
    {
        PgSession session(server->address());
        EXPECT_TRUE(session.exec(QStringLiteral("CREATE TABLE attempts (id BIGSERIAL PRIMARY KEY, machine TEXT NOT NULL, host TEXT NOT NULL, "
                                    "local_id BIGINT NOT NULL, at TEXT NOT NULL, at_utc TIMESTAMPTZ, run BIGINT, profile TEXT, "
                                    "man TEXT, template TEXT, category TEXT, outcome TEXT, detail TEXT, UNIQUE (machine, local_id))")));
        EXPECT_TRUE(session.exec(QStringLiteral("CREATE TABLE runs (id BIGSERIAL PRIMARY KEY, machine TEXT NOT NULL, host TEXT NOT NULL, "
                                    "local_id BIGINT NOT NULL, profile TEXT, started TEXT, ended TEXT, started_utc TIMESTAMPTZ, "
                                    "ended_utc TIMESTAMPTZ, sent INTEGER, not_sent INTEGER, failed INTEGER, end_reason TEXT, "
                                    "paused_seconds INTEGER, UNIQUE (machine, local_id))")));
        EXPECT_TRUE(session.exec(QStringLiteral("INSERT INTO attempts (machine, host, local_id, at, outcome) VALUES "
                                    "('A', 'A-host', 1, '2024-05-14T10:00:00', 'sent')")));
    }
    ServerHistoryStore store(server->address());
    store.sendAttempts({fromMachine(QStringLiteral("A"), 1, attempt(QStringLiteral("C100200"), Outcome::sent))});
    OriginatedAttempt again = fromMachine(QStringLiteral("A"), 1, attempt(QStringLiteral("C100200"), Outcome::sent));
    again.uid = QStringLiteral("a-new-uid");
    store.sendAttempts({again});
    EXPECT_EQ(store.dayTotals(day).attempts, 2);
}

// ---- the agency's history as the program drives it ----

// What the histories' bounded waits run on: nothing here waits for one to pass.
TimeSource &historyTime()
{
    static VirtualTime time;
    return time;
}

std::unique_ptr<History> agencyHistory(const QString &file, const HistoryServerAddress &address, HistoryServerStatus &status,
                                       QStringList *logged = nullptr)
{
    return std::make_unique<History>(
        [file, address, &status](LogFn log) {
            return makeHistoryBackend(file, address, MachineIdentity{QStringLiteral("m-1"), {}, {}}, QStringLiteral("pc"),
                                      std::move(log), &status, realTime());
        },
        [logged](const QString &m, int) {
            if (logged)
                *logged << m;
        },
        historyTime());
}

// The server's table locked: the history's writes, its readings (a run's start reads them) and
// its close go on as if there were no server; the rows wait in the file and go once it answers.
TEST_F(ServerFixture, AStalledServerHoldsUpNothingLocal)
{
    ServerHistoryStore(server->address()).connect();
    PgSession session(server->address());
    ASSERT_TRUE(session.lockAttempts());
    TempProgramDir dir;
    const QString file = dir.file(QStringLiteral("history.db"));
    HistoryServerStatus status;
    std::unique_ptr<History> history = agencyHistory(file, server->address(), status);
    const qint64 run = QCoro::waitFor(history->beginRun(QStringLiteral("C100200"), at("09:00:00")));
    for (int i = 0; i < 20; ++i)
        history->recordAttempt(attempt(QStringLiteral("C100200"), Outcome::sent, "10:00:00"));
    EXPECT_EQ(QCoro::waitFor(history->dayTotals(day)).attempts, 20);
    EXPECT_EQ(QCoro::waitFor(history->menAnsweredFinally(day, QStringLiteral("C100200"))).size(), 1);
    history->endRun(RunRecord{run, QStringLiteral("C100200"), at("09:00:00"), at("11:00:00"), 20, 0, 0, RunEnd::closed});
    EXPECT_TRUE(QCoro::waitFor(history->close(std::chrono::seconds(5))));
    history.reset();

    HistoryStore local(file, [](const QString &, int) {});
    EXPECT_EQ(local.dayTotals(day).attempts, 20);
    EXPECT_EQ(local.lastRun()->endReason, RunEnd::closed);
    ASSERT_TRUE(session.release());
    history = agencyHistory(file, server->address(), status);
    EXPECT_TRUE(QCoro::waitFor(history->agencyUploaded()));
    EXPECT_EQ(session.count(QStringLiteral("SELECT COUNT(*) FROM attempts")), 20);
    EXPECT_EQ(session.count(QStringLiteral("SELECT SUM(sent) FROM runs")), 20);
}

struct IdentityCase {
    const char *name;
    const char *knownHost;
    bool sameFile;
    bool newMachine;
};

// A machine ID last used on another host or with another history file is a copy's: this copy gets
// an ID of its own and says so; the settings are told what to keep.
TEST_F(ServerFixture, AMachineIdSeenElsewhereIsReplaced)
{
    const IdentityCase cases[] = {
        {"the first start with a server", "", false, false},
        {"the same host and file", "pc", true, false},
        {"another host", "office-pc", true, true},
        {"another history file", "pc", false, true},
    };
    for (const IdentityCase &c : cases) {
        SCOPED_TRACE(c.name);
        TempProgramDir dir;
        const QString file = dir.file(QStringLiteral("history.db"));
        const QString fileId = HistoryStore(file, [](const QString &, int) {}).fileId();
        ASSERT_FALSE(fileId.isEmpty());
        const QString knownFile = QString::fromLatin1(c.knownHost).isEmpty() ? QString() : c.sameFile ? fileId : QStringLiteral("x");
        HistoryServerStatus status;
        QStringList chosen;
        QObject::connect(&status, &HistoryServerStatus::machineChosen,
                         [&](const QString &m, const QString &h, const QString &f) { chosen = {m, h, f}; });
        QStringList logged;
        RowOrigin origin;
        {
            AgencyHistory agency(file, server->address(),
                                 MachineIdentity{QStringLiteral("m-1"), QString::fromLatin1(c.knownHost), knownFile},
                                 QStringLiteral("pc"), [&](const QString &m, int) { logged << m; }, &status, realTime());
            origin = agency.origin();
        }
        EXPECT_EQ(origin.machine != u"m-1", c.newMachine);
        EXPECT_EQ(origin.host, u"pc");
        const bool told = logged.filter(QStringLiteral("получила свой ID машины")).size() == 1;
        EXPECT_EQ(told, c.newMachine) << logged.join(u'\n').toStdString();
        const bool settingsToChange = c.newMachine || !c.sameFile || QString::fromLatin1(c.knownHost).isEmpty();
        if (settingsToChange)
            EXPECT_EQ(chosen, (QStringList{origin.machine, QStringLiteral("pc"), fileId}));
        else
            EXPECT_TRUE(chosen.isEmpty());
    }
}

TEST(HistoryUploaderRetry, WaitsLongerAfterEachFailureUpToAMinute)
{
    using namespace std::chrono_literals;
    const std::pair<int, std::chrono::milliseconds> cases[] = {{0, 0ms}, {1, 1s}, {2, 2s}, {3, 4s}, {6, 32s}, {7, 60s}, {50, 60s}};
    for (const auto &[failures, delay] : cases)
        EXPECT_EQ(HistoryUploader::retryDelay(failures), delay) << failures;
}

} // namespace

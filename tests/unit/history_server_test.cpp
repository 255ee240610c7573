// The agency's shared history: the server address as typed, the local file as the outbox (rows
// with their machine, host and UTC time; an earlier file keeps its rows), and the PostgreSQL store
// on a throwaway server: tables made once, rows stored exactly once however often sent, readings
// over every machine.

#include "core/errors.h"
#include "engine/options.h"
#include "engine/velarion.h"
#include "fake_view.h"
#include "pg_server.h"
#include "storage/history_server_address.h"
#include "storage/history_store.h"
#include "storage/history_uploader.h"
#include "storage/row_origin.h"
#include "storage/server_history_store.h"
#include "storage/settings.h"
#include "temp_program_dir.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <gtest/gtest.h>

namespace {

const QDate day{2024, 5, 14};

QDateTime at(const char *time, QDate on = day)
{
    return QDateTime(on, QTime::fromString(QLatin1String(time), QStringLiteral("HH:mm:ss")));
}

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
    {
        Velarion app(view, dir.options());
        EXPECT_FALSE(app.historyServer().isSet());
        app.storeHistoryServer(parseHistoryServerUri(QStringLiteral("postgresql://agent:hunter2@db.example.net:6543/agency")));
    }
    QFile ini(dir.file(QStringLiteral("velarion.ini")));
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QByteArray text = ini.readAll();
    EXPECT_TRUE(text.contains("[HISTORY]")) << text.toStdString();
    EXPECT_TRUE(text.contains("host=db.example.net")) << text.toStdString();
    EXPECT_FALSE(text.contains("hunter2")) << text.toStdString();

    Velarion again(view, dir.options());
    EXPECT_EQ(again.historyServer(), (HistoryServerAddress{QStringLiteral("db.example.net"), 6543, QStringLiteral("agency"),
                                                            QStringLiteral("agent"), QStringLiteral("hunter2")}));
}

TEST(HistoryServerSettings, TheCommandLineOverridesTheSettingsForOneStart)
{
    TempProgramDir dir;
    FakeView view;
    {
        Velarion app(view, dir.options());
        app.storeHistoryServer(parseHistoryServerUri(QStringLiteral("postgresql://agent@db.example.net/agency")));
    }
    const CommandLine line = parseCommandLine(
        {QStringLiteral("velarion"), QStringLiteral("--history-server"), QStringLiteral("postgresql://other:pw@:5544/shared?host=/run/pg")},
        QStringLiteral("velarion"), QString());
    ASSERT_EQ(line.exitCode, -1) << line.output.toStdString();
    Options options = dir.options();
    options.historyServer = line.options.historyServer;
    Velarion app(view, options);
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
    QString id;
    {
        Velarion app(view, dir.options());
        id = app.machineId();
        EXPECT_EQ(app.machineId(), id);
    }
    EXPECT_EQ(id.size(), 36);
    Velarion again(view, dir.options());
    EXPECT_EQ(again.machineId(), id);
    EXPECT_EQ(Settings(dir.file(QStringLiteral("velarion.ini"))).read(Setting::machineId), id);

    TempProgramDir other;
    Velarion elsewhere(view, other.options());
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
    const qint64 runId = store.beginRun(QStringLiteral("C100200"), at("09:59:00"));
    store.recordAttempt(attempt(QStringLiteral("C100200"), Outcome::sent));
    store.recordAttempt(attempt(QStringLiteral("C100200"), Outcome::refused, "10:01:00"));

    QList<OriginatedAttempt> unsent = store.unsentAttempts(10);
    ASSERT_EQ(unsent.size(), 2);
    EXPECT_EQ(unsent[0].origin, (RowOrigin{QStringLiteral("m-1"), QStringLiteral("office-pc")}));
    EXPECT_EQ(unsent[0].atUtc, at("10:00:00").toUTC());
    EXPECT_EQ(unsent[0].record.outcome, Outcome::sent);
    EXPECT_LT(unsent[0].localId, unsent[1].localId);
    EXPECT_EQ(store.unsentAttempts(1).size(), 1);

    store.markAttemptsSent({unsent[0].localId});
    unsent = store.unsentAttempts(10);
    ASSERT_EQ(unsent.size(), 1);
    EXPECT_EQ(unsent[0].record.outcome, Outcome::refused);

    QList<OriginatedRun> runs = store.unsentRuns(10);
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs[0].record.id, runId);
    EXPECT_FALSE(runs[0].record.ended.isValid());
    // The run ends after it was read for sending: noting the read copy sent leaves its end to go.
    RunRecord ended{runId, QStringLiteral("C100200"), at("09:59:00"), at("10:02:00"), 1, 1, 0, RunEnd::stop};
    store.endRun(ended);
    store.markRunsSent(runs);
    runs = store.unsentRuns(10);
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs[0].record.ended, at("10:02:00"));
    EXPECT_EQ(runs[0].endedUtc, at("10:02:00").toUTC());
    store.markRunsSent(runs);
    EXPECT_TRUE(store.unsentRuns(10).isEmpty());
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
    QList<OriginatedAttempt> unsent = store.unsentAttempts(10);
    ASSERT_EQ(unsent.size(), 3);
    store.markAttemptsSent({unsent[0].localId});

    const QDate cut = old.at.date().addDays(1);
    EXPECT_EQ(store.removeUploadedAttemptsBefore(cut, 10), 1);
    EXPECT_EQ(store.unsentAttempts(10).size(), 2);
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
    store.setOrigin(QStringLiteral("m-1"), QStringLiteral("office-pc"));
    EXPECT_EQ(store.dayTotals(day), (DayTotals{day, 2, 1, 1, 0}));
    const QList<OriginatedAttempt> unsent = store.unsentAttempts(10);
    ASSERT_EQ(unsent.size(), 2);
    EXPECT_EQ(unsent[0].localId, 11);
    EXPECT_EQ(unsent[0].origin.machine, u"m-1");
    EXPECT_EQ(unsent[1].record.man, u"M2");
    const QList<OriginatedRun> runs = store.unsentRuns(10);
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
        return OriginatedAttempt{localId, RowOrigin{machine, machine + QStringLiteral("-host")}, record.at.toUTC(), record};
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
    store.sendRuns({OriginatedRun{a, run.started.toUTC(), {}, run}});
    run.ended = at("09:30:00");
    run.sent = 4;
    run.endReason = RunEnd::stop;
    store.sendRuns({OriginatedRun{a, run.started.toUTC(), run.ended.toUTC(), run}});
    store.sendRuns({OriginatedRun{a, run.started.toUTC(), run.ended.toUTC(), run}});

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
    server.sendAttempts(local->unsentAttempts(10));  // sent, then killed before noting it
    local.reset();

    local = std::make_unique<HistoryStore>(dir.file(QStringLiteral("history.db")), [&](const QString &m, int) { logged << m; });
    local->setOrigin(QStringLiteral("m-1"), QStringLiteral("office-pc"));
    const qint64 runId = local->beginRun(QStringLiteral("C100200"), at("10:03:00"));
    local->recordAttempt(attempt(QStringLiteral("C100200"), Outcome::refused, "10:04:00"));
    HistoryUploader uploader(*local, server);
    EXPECT_EQ(uploader.uploadPending(2), 5);  // three again, the new one, the run
    EXPECT_EQ(uploader.uploadPending(2), 0);

    ASSERT_TRUE(this->server->stop());
    local->recordAttempt(attempt(QStringLiteral("C100200"), Outcome::sent, "10:05:00"));
    local->endRun(RunRecord{runId, QStringLiteral("C100200"), at("10:03:00"), at("10:06:00"), 1, 1, 0, RunEnd::stop});
    EXPECT_THROW(uploader.uploadPending(), VelarionError);
    EXPECT_EQ(local->unsentAttempts(10).size(), 1);
    ASSERT_TRUE(this->server->start());
    EXPECT_EQ(uploader.uploadPending(), 2);

    EXPECT_EQ(server.dayTotals(day), (DayTotals{day, 5, 4, 1, 0}));
    const QList<OriginatedAttempt> all = server.attempts(day, day);
    ASSERT_EQ(all.size(), 5);
    for (const OriginatedAttempt &a : all)
        EXPECT_EQ(a.origin, (RowOrigin{QStringLiteral("m-1"), QStringLiteral("office-pc")}));
    EXPECT_TRUE(logged.isEmpty()) << logged.join(u'\n').toStdString();
}

TEST(HistoryUploaderRetry, WaitsLongerAfterEachFailureUpToAMinute)
{
    using namespace std::chrono_literals;
    const std::pair<int, std::chrono::milliseconds> cases[] = {{0, 0ms}, {1, 1s}, {2, 2s}, {3, 4s}, {6, 32s}, {7, 60s}, {50, 60s}};
    for (const auto &[failures, delay] : cases)
        EXPECT_EQ(HistoryUploader::retryDelay(failures), delay) << failures;
}

} // namespace

// The history of attempts and runs: what is written reads back, the totals, a damaged file moved
// aside, a write failure logged once, WAL, values bound as parameters, the CSV export.

#include "history/history.h"
#include "history/history_export.h"
#include "history/history_outbox.h"
#include "history/history_store.h"
#include "history/row_origin.h"
#include "core/sql_connection.h"
#include "temp_program_dir.h"
#include "test_day.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSemaphore>
#include <QThread>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <map>

namespace {

AttemptRecord attempt(const QString &outcome, const char *time = "10:00:00", const QString &tpl = QStringLiteral("AT1"),
                      QDate on = day)
{
    AttemptRecord a;
    a.at = at(time, on);
    a.run = 1;
    a.profile = QStringLiteral("C100200");
    a.man = QStringLiteral("M1001");
    a.tplName = tpl;
    a.category = QStringLiteral("A");
    a.outcome = outcome;
    return a;
}

struct HistoryFixture : ::testing::Test {
    TempProgramDir dir;
    QStringList logged;
    LogFn log = [this](const QString &m, int) { logged << m; };
    VirtualTime time;  // what the history's bounded waits run on
    QString file() const { return dir.file(QStringLiteral("history.db")); }
};

TEST(HistoryOutcomes, FollowTheSiteAnswerCodes)
{
    const QString expected[] = {Outcome::sent,        Outcome::manDailyLimit, Outcome::profileMaximum,
                                Outcome::quotaA,      Outcome::alreadySent,   Outcome::refused,
                                Outcome::quotaB,      Outcome::alreadySent};
    for (int code = 0; code <= 7; ++code)
        EXPECT_EQ(outcomeOfAnswer(code), expected[code]) << code;
    EXPECT_EQ(outcomeOfAnswer(-1), Outcome::unknownAnswer);
    for (const QString &o : {Outcome::manDailyLimit, Outcome::alreadySent, Outcome::refused})
        EXPECT_TRUE(isNotSent(o)) << o.toStdString();
    for (const QString &o : {Outcome::sent, Outcome::profileMaximum, Outcome::quotaA, Outcome::quotaB,
                             Outcome::unknownAnswer, Outcome::failed, Outcome::templateError})
        EXPECT_FALSE(isNotSent(o)) << o.toStdString();
    // Final for the day: sent and the not-sent answers (codes 0, 1, 4, 5, 7).
    for (int code = -1; code <= 7; ++code)
        EXPECT_EQ(isFinalAnswer(outcomeOfAnswer(code)), code == 0 || code == 1 || code == 4 || code == 5 || code == 7)
            << code;
}

TEST_F(HistoryFixture, AttemptsReadBackWithHostileTextsKeptAsText)
{
    HistoryStore store(file(), log);
    AttemptRecord hostile = attempt(Outcome::failed);
    hostile.man = QStringLiteral("M1'); DROP TABLE attempts; --");
    hostile.tplName = QStringLiteral("AT\"1\"");
    hostile.detail = QStringLiteral("request to http://x/?a='b' failed: Удалённый узел");
    store.recordAttempt(hostile);
    store.recordAttempt(attempt(Outcome::sent, "11:00:00"));
    const QList<AttemptRecord> rows = store.attempts(day, day);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0], hostile);
    EXPECT_EQ(rows[1].outcome, Outcome::sent);
    EXPECT_TRUE(logged.isEmpty()) << logged.join(u'\n').toStdString();
}

TEST_F(HistoryFixture, DayTotalsCountSentNotSentAndFailed)
{
    HistoryStore store(file(), log);
    for (const QString &o : {Outcome::sent, Outcome::sent, Outcome::manDailyLimit, Outcome::alreadySent, Outcome::refused,
                             Outcome::profileMaximum, Outcome::quotaA, Outcome::quotaB, Outcome::unknownAnswer,
                             Outcome::failed, Outcome::templateError})
        store.recordAttempt(attempt(o));
    store.recordAttempt(attempt(Outcome::sent, "23:59:59", QStringLiteral("AT1"), day.addDays(-1)));
    store.recordAttempt(attempt(Outcome::sent, "00:00:00", QStringLiteral("AT1"), day.addDays(1)));

    EXPECT_EQ(store.dayTotals(day), (DayTotals{day, 11, 2, 3, 1}));
    const QList<DayTotals> days = store.dailyTotals(day.addDays(-2), day.addDays(1));
    const QList<DayTotals> expected{DayTotals{day.addDays(-2)}, DayTotals{day.addDays(-1), 1, 1, 0, 0},
                                    DayTotals{day, 11, 2, 3, 1}, DayTotals{day.addDays(1), 1, 1, 0, 0}};
    EXPECT_EQ(days, expected);
    EXPECT_EQ(store.attempts(day.addDays(-1), day).size(), 12);
}

TEST_F(HistoryFixture, TemplateTotalsOfADay)
{
    HistoryStore store(file(), log);
    store.recordAttempt(attempt(Outcome::sent, "10:00:00", QStringLiteral("AT2")));
    store.recordAttempt(attempt(Outcome::sent, "10:01:00", QStringLiteral("AT1")));
    store.recordAttempt(attempt(Outcome::alreadySent, "10:02:00", QStringLiteral("AT1")));
    store.recordAttempt(attempt(Outcome::failed, "10:03:00", QStringLiteral("AT1")));
    store.recordAttempt(attempt(Outcome::templateError, "10:04:00", QString()));
    store.recordAttempt(attempt(Outcome::sent, "10:00:00", QStringLiteral("AT3"), day.addDays(-1)));
    const QList<TemplateTotals> expected{{QStringLiteral("AT1"), 1, 1}, {QStringLiteral("AT2"), 1, 0}};
    EXPECT_EQ(store.templateTotals(day), expected);
}

// Every reading narrowed to one profile sees only that profile's attempts and runs; an empty
// profile reads them all.
TEST_F(HistoryFixture, ReadingsNarrowToOneProfile)
{
    HistoryStore store(file(), log);
    const QString first = QStringLiteral("C100200");
    const QString other = QStringLiteral("C100300");
    auto of = [](const QString &profile, AttemptRecord a) {
        a.profile = profile;
        return a;
    };
    store.recordAttempt(of(first, attempt(Outcome::sent, "10:00:00", QStringLiteral("AT1"))));
    store.recordAttempt(of(first, attempt(Outcome::refused, "10:01:00", QStringLiteral("AT1"))));
    store.recordAttempt(of(other, attempt(Outcome::sent, "10:02:00", QStringLiteral("AT2"))));
    store.recordAttempt(of(other, attempt(Outcome::sent, "10:03:00", QStringLiteral("AT2"))));
    store.recordAttempt(of(other, attempt(Outcome::failed, "10:04:00", QStringLiteral("AT2"))));
    store.recordAttempt(of(other, attempt(Outcome::sent, "09:00:00", QStringLiteral("AT2"), day.addDays(-1))));
    store.endRun(RunRecord{store.beginRun(first, at("09:00:00")), first, at("09:00:00"), at("09:30:00"), 1, 1, 0,
                           RunEnd::stop});
    store.endRun(RunRecord{store.beginRun(other, at("10:00:00")), other, at("10:00:00"), at("10:30:00"), 2, 0, 1,
                           RunEnd::quotas});

    struct Case {
        QString profile;
        DayTotals today;
        DayTotals yesterday;
        QList<TemplateTotals> templates;
        qsizetype attempts;
        QString lastRunEnd;
    };
    const Case cases[] = {
        {QString(), {day, 5, 3, 1, 1}, {day.addDays(-1), 1, 1, 0, 0},
         {{QStringLiteral("AT1"), 1, 1}, {QStringLiteral("AT2"), 2, 0}}, 6, RunEnd::quotas},
        {first, {day, 2, 1, 1, 0}, {day.addDays(-1)}, {{QStringLiteral("AT1"), 1, 1}}, 2, RunEnd::stop},
        {other, {day, 3, 2, 0, 1}, {day.addDays(-1), 1, 1, 0, 0}, {{QStringLiteral("AT2"), 2, 0}}, 4, RunEnd::quotas},
        {QStringLiteral("C999999"), {day}, {day.addDays(-1)}, {}, 0, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.profile.toStdString());
        EXPECT_EQ(store.dayTotals(day, c.profile), c.today);
        EXPECT_EQ(store.dailyTotals(day.addDays(-1), day, c.profile), (QList<DayTotals>{c.yesterday, c.today}));
        EXPECT_EQ(store.templateTotals(day, c.profile), c.templates);
        const QList<AttemptRecord> rows = store.attempts(day.addDays(-1), day, c.profile);
        EXPECT_EQ(rows.size(), c.attempts);
        for (const AttemptRecord &row : rows)
            EXPECT_TRUE(c.profile.isEmpty() || row.profile == c.profile);
        const std::optional<RunRecord> last = store.lastRun(c.profile);
        EXPECT_EQ(last ? last->endReason : QString(), c.lastRunEnd);
    }
    EXPECT_TRUE(logged.isEmpty()) << logged.join(u'\n').toStdString();
}

TEST_F(HistoryFixture, AttemptsToOneManOverDaysAndProfilesOldestFirst)
{
    HistoryStore store(file(), log);
    AttemptRecord other = attempt(Outcome::alreadySent, "09:00:00", QStringLiteral("AT2"));
    other.profile = QStringLiteral("C100201");
    AttemptRecord hostile = attempt(Outcome::sent, "11:00:00");
    hostile.man = QStringLiteral("M1001' OR '1'='1");
    AttemptRecord someoneElse = attempt(Outcome::sent, "10:30:00");
    someoneElse.man = QStringLiteral("M1002");
    const AttemptRecord yesterday = attempt(Outcome::sent, "18:00:00", QStringLiteral("AT1"), day.addDays(-1));
    const AttemptRecord today = attempt(Outcome::refused, "10:00:00");
    for (const AttemptRecord &a : {today, other, hostile, someoneElse, yesterday})
        store.recordAttempt(a);

    EXPECT_EQ(store.attemptsToMan(QStringLiteral("M1001")), (QList<AttemptRecord>{yesterday, other, today}));
    EXPECT_EQ(store.attemptsToMan(hostile.man), QList<AttemptRecord>{hostile});
    EXPECT_TRUE(store.attemptsToMan(QStringLiteral("M9999")).isEmpty());
}

TEST_F(HistoryFixture, RunsBeginAndEndWithTheirCounts)
{
    HistoryStore store(file(), log);
    EXPECT_FALSE(store.lastRun());
    const qint64 first = store.beginRun(QStringLiteral("C100200"), at("09:00:00"));
    const qint64 second = store.beginRun(QStringLiteral("C100300"), at("10:00:00"));
    EXPECT_GT(first, 0);
    EXPECT_GT(second, first);
    std::optional<RunRecord> last = store.lastRun();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->profile, QStringLiteral("C100300"));
    EXPECT_FALSE(last->ended.isValid());

    RunRecord ended{second, QStringLiteral("C100300"), at("10:00:00"), at("10:30:00"), 3, 4, 2, RunEnd::quotas, 95};
    store.endRun(ended);
    last = store.lastRun();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->id, second);
    EXPECT_EQ(last->started, at("10:00:00"));
    EXPECT_EQ(last->ended, at("10:30:00"));
    EXPECT_EQ(last->sent, 3);
    EXPECT_EQ(last->notSent, 4);
    EXPECT_EQ(last->failed, 2);
    EXPECT_EQ(last->endReason, RunEnd::quotas);
    EXPECT_EQ(last->pausedSeconds, 95);
}

// A history.db written before runs kept their paused time opens with its rows, and the column.
TEST_F(HistoryFixture, AnEarlierFileGetsThePausedTimeWithoutLosingRows)
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("old-file"));
        db.setDatabaseName(file());
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("CREATE TABLE runs (id INTEGER PRIMARY KEY, profile TEXT, started TEXT, ended TEXT, "
                                          "sent INTEGER, notSent INTEGER, failed INTEGER, endReason TEXT)")));
        ASSERT_TRUE(q.exec(QStringLiteral("INSERT INTO runs VALUES (7, 'C100200', '2024-05-14T09:00:00', "
                                          "'2024-05-14T09:30:00', 5, 1, 0, 'stop')")));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("old-file"));
    HistoryStore store(file(), log);
    const std::optional<RunRecord> last = store.lastRun();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->id, 7);
    EXPECT_EQ(last->sent, 5);
    EXPECT_EQ(last->pausedSeconds, 0);
    EXPECT_TRUE(logged.isEmpty()) << logged.join(u'\n').toStdString();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("version-check"));
        db.setDatabaseName(file());
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("PRAGMA user_version")) && q.next());
        EXPECT_EQ(q.value(0).toInt(), 4);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("version-check"));
}

// A process killed during its run leaves the run without an end; the next start ends it from its
// attempts. Ended runs stay as they are.
TEST_F(HistoryFixture, RunsLeftOpenByAKilledProcessAreClosedAtTheNextStart)
{
    qint64 killed = 0, empty = 0, ended = 0;
    {
        HistoryStore store(file(), log);
        ended = store.beginRun(QStringLiteral("C100100"), at("08:00:00"));
        store.endRun(RunRecord{ended, QStringLiteral("C100100"), at("08:00:00"), at("08:10:00"), 5, 1, 0, RunEnd::stop});
        killed = store.beginRun(QStringLiteral("C100200"), at("09:00:00"));
        const struct {
            const char *time;
            QString outcome;
        } attempts[] = {{"09:01:00", Outcome::sent},    {"09:02:00", Outcome::refused},       {"09:03:00", Outcome::sent},
                        {"09:04:00", Outcome::failed},  {"09:05:00", Outcome::alreadySent},   {"09:06:00", Outcome::quotaA},
                        {"09:07:00", Outcome::sent},    {"09:08:00", Outcome::manDailyLimit}, {"09:09:00", Outcome::unknownAnswer}};
        for (const auto &a : attempts) {
            AttemptRecord r = attempt(a.outcome, a.time);
            r.run = killed;
            store.recordAttempt(r);
        }
        empty = store.beginRun(QStringLiteral("C100300"), at("11:00:00"));
        // No endRun: the process is gone.
    }
    HistoryStore next(file(), log);
    std::map<qint64, RunRecord> runs;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("runs-check"));
        db.setDatabaseName(file());
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT id, ended, sent, notSent, failed, endReason FROM runs")));
        while (q.next()) {
            RunRecord r;
            r.id = q.value(0).toLongLong();
            r.ended = QDateTime::fromString(q.value(1).toString(), Qt::ISODate);
            r.sent = q.value(2).toInt();
            r.notSent = q.value(3).toInt();
            r.failed = q.value(4).toInt();
            r.endReason = q.value(5).toString();
            runs[r.id] = r;
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("runs-check"));
    ASSERT_EQ(runs.size(), 3u);
    const auto expect = [&](qint64 id, QDateTime end, int sent, int notSent, int failed, const QString &reason) {
        SCOPED_TRACE(id);
        EXPECT_EQ(runs[id].ended, end);
        EXPECT_EQ(runs[id].sent, sent);
        EXPECT_EQ(runs[id].notSent, notSent);
        EXPECT_EQ(runs[id].failed, failed);
        EXPECT_EQ(runs[id].endReason, reason);
    };
    expect(ended, at("08:10:00"), 5, 1, 0, RunEnd::stop);
    expect(killed, at("09:09:00"), 3, 3, 1, RunEnd::interrupted);
    expect(empty, at("11:00:00"), 0, 0, 0, RunEnd::interrupted);
    const std::optional<RunRecord> last = next.lastRun();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->id, empty);
    EXPECT_TRUE(last->ended.isValid());
    EXPECT_TRUE(logged.isEmpty()) << logged.join(u'\n').toStdString();
}

// The attempts the agency's server has not had yet, by man.
// What the uploader would send next, read through its own connection as it reads.
QStringList unsentMen(const QString &file)
{
    HistoryOutbox outbox(file, RowOrigin{});
    QStringList men;
    for (const OriginatedAttempt &a : outbox.unsentAttempts(100))
        men << a.record.man + u'=' + a.record.outcome;
    return men;
}

// As an uploader that took the row leaves it.
void markSent(const QString &file, qint64 id)
{
    SqlConnection(file).run(QStringLiteral("UPDATE attempts SET uploaded = 1 WHERE id = ?"), {id});
}

TEST_F(HistoryFixture, APendingAttemptIsCompletedInItsOwnRow)
{
    const struct {
        const char *name;
        QString outcome;
        QString detail;
        DayTotals totals;  // of the day once completed
    } cases[] = {
        {"sent", Outcome::sent, {}, {day, 1, 1, 0, 0}},
        {"refused", Outcome::refused, {}, {day, 1, 0, 1, 0}},
        {"failed", Outcome::failed, QStringLiteral("the connection was closed"), {day, 1, 0, 0, 1}},
        {"unknown answer", Outcome::unknownAnswer, {}, {day, 1, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempProgramDir here;
        const QString path = here.file(QStringLiteral("history.db"));
        HistoryStore store(path, log);
        const qint64 id = store.recordPendingAttempt(attempt(Outcome::sent));
        ASSERT_GT(id, 0);
        EXPECT_EQ(store.attempts(day, day).value(0).outcome, Outcome::pending);
        EXPECT_EQ(store.dayTotals(day), (DayTotals{day, 1, 0, 0, 0}));  // neither sent nor failed yet
        EXPECT_TRUE(unsentMen(path).isEmpty());  // the server gets it with its answer

        AttemptRecord answered = attempt(c.outcome, "10:00:05");
        answered.detail = c.detail;
        store.completeAttempt(id, answered);
        const QList<AttemptRecord> rows = store.attempts(day, day);
        ASSERT_EQ(rows.size(), 1);
        AttemptRecord expected = attempt(c.outcome);  // at the time of its confirmation
        expected.detail = c.detail;
        EXPECT_EQ(rows[0], expected);
        EXPECT_EQ(store.dayTotals(day), c.totals);
        EXPECT_EQ(unsentMen(path), QStringList(QStringLiteral("M1001=") + c.outcome));
    }
    EXPECT_TRUE(logged.isEmpty()) << logged.join(u'\n').toStdString();
}

TEST_F(HistoryFixture, ACompletedAttemptTheServerHadGoesAgainAndOneNeverPendingIsAdded)
{
    HistoryStore store(file(), log);
    const qint64 id = store.recordPendingAttempt(attempt(Outcome::sent));
    markSent(file(), id);  // as a server that took the pending row leaves it
    ASSERT_TRUE(unsentMen(file()).isEmpty());
    store.completeAttempt(id, attempt(Outcome::sent));
    EXPECT_EQ(unsentMen(file()), QStringList(QStringLiteral("M1001=sent")));

    // The pending row could not be written (id 0), or was completed already: the answer is a row of its own.
    store.completeAttempt(0, attempt(Outcome::refused, "11:00:00"));
    store.completeAttempt(id, attempt(Outcome::alreadySent, "12:00:00"));
    const QList<AttemptRecord> rows = store.attempts(day, day);
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].outcome, Outcome::sent);
    EXPECT_EQ(rows[1], attempt(Outcome::refused, "11:00:00"));
    EXPECT_EQ(rows[2], attempt(Outcome::alreadySent, "12:00:00"));
}

TEST_F(HistoryFixture, AttemptsLeftPendingByAKilledProcessAreInterruptedAtTheNextStart)
{
    qint64 killed = 0, closed = 0;
    {
        HistoryStore store(file(), log);
        closed = store.beginRun(QStringLiteral("C100200"), at("08:00:00"));
        AttemptRecord cutOff = attempt(Outcome::sent, "08:05:00");
        cutOff.run = closed;
        cutOff.man = QStringLiteral("M1009");
        store.recordPendingAttempt(cutOff);  // the close did not wait for its answer
        store.endRun(RunRecord{closed, QStringLiteral("C100200"), at("08:00:00"), at("08:06:00"), 0, 0, 0, RunEnd::closed});

        killed = store.beginRun(QStringLiteral("C100200"), at("09:00:00"));
        for (const auto &[man, outcome] : {std::pair{"M1001", Outcome::sent}, std::pair{"M1002", Outcome::failed}}) {
            AttemptRecord a = attempt(outcome, "09:01:00");
            a.run = killed;
            a.man = QLatin1String(man);
            store.recordAttempt(a);
        }
        AttemptRecord inFlight = attempt(Outcome::sent, "09:02:00");
        inFlight.run = killed;
        inFlight.man = QStringLiteral("M1003");
        const qint64 id = store.recordPendingAttempt(inFlight);
        markSent(file(), id);
        // No answer, no endRun: the process is gone.
    }
    HistoryStore next(file(), log);
    next.setOrigin(QStringLiteral("machine"), QStringLiteral("host"));
    QStringList outcomes;
    for (const AttemptRecord &a : next.attempts(day, day))
        outcomes << a.man + u'=' + a.outcome;
    EXPECT_EQ(outcomes, (QStringList{QStringLiteral("M1009=interrupted"), QStringLiteral("M1001=sent"),
                                     QStringLiteral("M1002=failed"), QStringLiteral("M1003=interrupted")}));
    // Neither sent nor failed in the totals; as sent for skipping the man; to the server again.
    EXPECT_EQ(next.dayTotals(day, QStringLiteral("C100200")), (DayTotals{day, 4, 1, 0, 1, 2}));
    EXPECT_EQ(next.profileTotals(day).value(0).totals, (DayTotals{day, 4, 1, 0, 1, 2}));
    EXPECT_EQ(next.menAnsweredFinally(day, QStringLiteral("C100200")),
              (QSet<QString>{QStringLiteral("M1001"), QStringLiteral("M1003"), QStringLiteral("M1009")}));
    EXPECT_TRUE(unsentMen(file()).contains(QStringLiteral("M1003=interrupted"))) << unsentMen(file()).join(u' ').toStdString();
    const std::optional<RunRecord> last = next.lastRun();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->id, killed);
    EXPECT_EQ((std::tuple{last->sent, last->notSent, last->failed, last->endReason}),
              (std::tuple{1, 0, 1, RunEnd::interrupted}));
    EXPECT_EQ(last->ended, at("09:02:00"));
    EXPECT_TRUE(logged.isEmpty()) << logged.join(u'\n').toStdString();
}

TEST_F(HistoryFixture, FileIsInWalModeAndKeptAcrossRuns)
{
    {
        HistoryStore store(file(), log);
        store.recordAttempt(attempt(Outcome::sent));
    }
    {
        HistoryStore again(file(), log);
        EXPECT_EQ(again.dayTotals(day).sent, 1);
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("wal-check"));
        db.setDatabaseName(file());
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("PRAGMA journal_mode")));
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.value(0).toString(), QStringLiteral("wal"));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("wal-check"));
}

TEST_F(HistoryFixture, DamagedFileIsMovedAsideAndANewOneStarted)
{
    const QByteArray damaged = QByteArray("this is not an SQLite database\n").repeated(200);
    QFile settings(dir.file(QStringLiteral("velarion.ini")));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write("[GIRL]\r\ngirlId=C100200\r\n");
    settings.close();
    for (const char *aside : {"history.damaged.db", "history.damaged-2.db"}) {
        SCOPED_TRACE(aside);
        QFile f(file());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(damaged);
        f.close();
        logged.clear();
        HistoryStore store(file(), log);
        QFile moved(dir.file(QLatin1String(aside)));
        ASSERT_TRUE(moved.open(QIODevice::ReadOnly));
        EXPECT_EQ(moved.readAll(), damaged);
        ASSERT_EQ(logged.size(), 1);
        EXPECT_TRUE(logged[0].contains(QLatin1String(aside))) << logged[0].toStdString();
        store.recordAttempt(attempt(Outcome::sent));
        EXPECT_EQ(store.dayTotals(day).sent, 1);
        EXPECT_EQ(logged.size(), 1);
    }
    QFile kept(dir.file(QStringLiteral("velarion.ini")));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("[GIRL]\r\ngirlId=C100200\r\n"));
}

TEST_F(HistoryFixture, AFileThatCannotBeOpenedIsLoggedOnceAndNothingThrows)
{
    // The "folder" is a plain file: nothing can be created under it, not even by root.
    QFile notAFolder(dir.file(QStringLiteral("plain")));
    ASSERT_TRUE(notAFolder.open(QIODevice::WriteOnly));
    notAFolder.close();
    HistoryStore store(dir.file(QStringLiteral("plain/history.db")), log);
    EXPECT_EQ(store.beginRun(QStringLiteral("C100200"), at("09:00:00")), 0);
    store.recordAttempt(attempt(Outcome::sent));
    store.endRun(RunRecord{});
    ASSERT_EQ(logged.size(), 1) << logged.join(u'\n').toStdString();
    EXPECT_TRUE(logged[0].startsWith(QStringLiteral("история рассылки не записывается: ")));
    EXPECT_EQ(store.dayTotals(day), DayTotals{day});
    EXPECT_FALSE(store.lastRun());
}

TEST_F(HistoryFixture, FailedWritesAfterOpeningAreLoggedOnce)
{
    HistoryStore store(file(), log);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("saboteur"));
        db.setDatabaseName(file());
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("DROP TABLE attempts")));
        ASSERT_TRUE(q.exec(QStringLiteral("DROP TABLE runs")));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("saboteur"));
    store.recordAttempt(attempt(Outcome::sent));
    store.recordAttempt(attempt(Outcome::failed));
    EXPECT_EQ(store.beginRun(QStringLiteral("C100200"), at("09:00:00")), 0);
    EXPECT_EQ(logged.size(), 1) << logged.join(u'\n').toStdString();
}

// A store that notes the thread each call ran on, and can hold up its calls until released.
struct ThreadNotingStore : HistoryBackend {
    QList<AttemptRecord> written;
    QSet<QThread *> threads;
    qint64 nextRun = 41;

    void note() { threads.insert(QThread::currentThread()); }
    qint64 beginRun(const QString &, const QDateTime &) override { note(); return ++nextRun; }
    void recordAttempt(const AttemptRecord &a) override { note(); written << a; }
    void endRun(const RunRecord &) override { note(); }
    DayTotals dayTotals(QDate d, const QString &) override { note(); return DayTotals{d, int(written.size())}; }
    QList<DayTotals> dailyTotals(QDate, QDate, const QString &) override { note(); return {}; }
    QSet<QString> menAnsweredFinally(QDate, const QString &) override { note(); return {}; }
    QList<ProfileTotals> profileTotals(QDate) override { note(); return {}; }
    QList<TemplateTotals> templateTotals(QDate, const QString &) override { note(); return {}; }
    QList<AttemptRecord> attempts(QDate, QDate, const QString &) override { note(); return written; }
    std::optional<RunRecord> lastRun(const QString &) override { note(); return std::nullopt; }
    qint64 recordPendingAttempt(const AttemptRecord &) override { note(); return 0; }
    void completeAttempt(qint64, const AttemptRecord &a) override { note(); written << a; }
    QList<AttemptRecord> attemptsToMan(const QString &) override { note(); return {}; }
    int removeAttemptsBefore(QDate, int) override { note(); return 0; }
    AgencyServer *agencyServer() override { return nullptr; }
};

TEST_F(HistoryFixture, WritesAreQueuedInOrderAndReadsComeAfterThem)
{
    ThreadNotingStore *store = nullptr;
    History history([&store](LogFn) {
        auto made = std::make_unique<ThreadNotingStore>();
        store = made.get();
        return made;
    }, log, time);
    EXPECT_EQ(QCoro::waitFor(history.beginRun(QStringLiteral("C100200"), at("09:00:00"))), 42);
    QList<AttemptRecord> queued;
    for (int i = 0; i < 50; ++i) {
        AttemptRecord a = attempt(Outcome::sent);
        a.man = QStringLiteral("M%1").arg(1000 + i);
        history.recordAttempt(a);
        queued << a;
    }
    EXPECT_EQ(QCoro::waitFor(history.dayTotals(day)).attempts, 50);
    EXPECT_EQ(QCoro::waitFor(history.attempts(day, day)), queued);
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->threads.size(), 1);
    EXPECT_FALSE(store->threads.contains(QThread::currentThread()));
}

// Closing waits on the history's own time: a thread held up past the bound answers false once
// that time has passed, with no real wait, and the history is closed all the same.
TEST_F(HistoryFixture, ClosingIsBoundedOnTheHistorysTime)
{
    QSemaphore gate;
    auto history = std::make_unique<History>([&gate](LogFn) {
        gate.acquire();  // the store is slow to open
        return std::make_unique<ThreadNotingStore>();
    }, log, time);
    QCoro::Task<bool> closing = history->close(std::chrono::seconds(5));
    time.advance(std::chrono::seconds(5));
    EXPECT_FALSE(QCoro::waitFor(std::move(closing)));
    EXPECT_TRUE(history->isClosed());
    gate.release();
    history.reset();
}

// (QCoro::waitFor does not carry an exception out of the task.)
QCoro::Task<bool> exportFails(History &history, QString path, AttemptsExport what)
{
    try {
        co_await history.exportAttempts(path, what, std::make_shared<ExportProgress>());
    } catch (const VelarionError &) {
        co_return true;
    }
    co_return false;
}

// The export is the history's own, for the window and the console alike: the days of a range,
// of one profile, a day at a time, and no file when cancelled.
TEST_F(HistoryFixture, ExportsADayRangeADayAtATime)
{
    History history(History::sqliteFile(file()), log, time);
    const QDate yesterday = day.addDays(-1);
    for (QDate d : {yesterday.addDays(-1), yesterday, day}) {
        history.recordAttempt(attempt(Outcome::sent, "10:00:00", QStringLiteral("AT1"), d));
        AttemptRecord other = attempt(Outcome::refused, "11:00:00", QStringLiteral("AT2"), d);
        other.profile = QStringLiteral("C300400");
        history.recordAttempt(other);
    }
    const QString path = dir.file(QStringLiteral("export.csv"));
    auto progress = std::make_shared<ExportProgress>();
    QList<std::pair<int, int>> progressed;
    QObject::connect(progress.get(), &ExportProgress::progressed, [&](int days, int of) { progressed.append({days, of}); });
    const AttemptsExport what{yesterday, day, QStringLiteral("C100200"), false, {}};
    ASSERT_TRUE(QCoro::waitFor(history.exportAttempts(path, what, progress)));
    EXPECT_EQ(progressed, (QList<std::pair<int, int>>{{1, 2}, {2, 2}}));
    QFile csv(path);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    EXPECT_EQ(csv.readAll(), attemptsCsv(QCoro::waitFor(history.attempts(yesterday, day, QStringLiteral("C100200")))));

    const QString cancelledPath = dir.file(QStringLiteral("cancelled.csv"));
    auto cancelled = std::make_shared<ExportProgress>();
    cancelled->cancel();
    EXPECT_FALSE(QCoro::waitFor(history.exportAttempts(cancelledPath, what, cancelled)));
    EXPECT_FALSE(QFile::exists(cancelledPath));
    // Without a server the agency's days cannot be read: the failure reaches the caller.
    EXPECT_TRUE(QCoro::waitFor(exportFails(history, cancelledPath, AttemptsExport{day, day, {}, true, {}})));
    EXPECT_FALSE(QFile::exists(cancelledPath));
}

TEST_F(HistoryFixture, ClosingDrainsTheQueueIntoTheFile)
{
    {
        History history(History::sqliteFile(file()), log, time);
        const qint64 run = QCoro::waitFor(history.beginRun(QStringLiteral("C100200"), at("09:00:00")));
        for (int i = 0; i < 20; ++i)
            history.recordAttempt(attempt(Outcome::sent));
        RunRecord r;
        r.id = run;
        r.ended = at("11:00:00");
        r.sent = 20;
        r.endReason = RunEnd::stop;
        history.endRun(r);
        EXPECT_TRUE(QCoro::waitFor(history.close(std::chrono::seconds(20))));
        EXPECT_TRUE(history.isClosed());
        // Once closed, reads read empty and writes are dropped.
        EXPECT_EQ(QCoro::waitFor(history.dayTotals(day)).attempts, 0);
        history.recordAttempt(attempt(Outcome::sent));
    }
    HistoryStore store(file(), log);
    EXPECT_EQ(store.dayTotals(day).sent, 20);
    const std::optional<RunRecord> last = store.lastRun();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->endReason, RunEnd::stop);
    EXPECT_TRUE(logged.isEmpty()) << logged.join(u'|').toStdString();
}

TEST_F(HistoryFixture, APendingAttemptIsInTheFileOnceItsWriteIsAwaited)
{
    History history(History::sqliteFile(file()), log, time);
    const qint64 id = QCoro::waitFor(history.recordPendingAttempt(attempt(Outcome::sent)));
    ASSERT_GT(id, 0);
    // Read by another connection, as the next start would after a kill here.
    QString stored;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("pending-check"));
        db.setDatabaseName(file());
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT id, outcome FROM attempts")));
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.value(0).toLongLong(), id);
        stored = q.value(1).toString();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("pending-check"));
    EXPECT_EQ(stored, Outcome::pending);
    history.completeAttempt(id, attempt(Outcome::alreadySent));
    EXPECT_EQ(QCoro::waitFor(history.attempts(day, day)), QList<AttemptRecord>{attempt(Outcome::alreadySent)});
}

TEST_F(HistoryFixture, TheStoresLinesReachTheLogOnTheCallersThread)
{
    QFile damaged(file());
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write(QByteArray(4096, 'x'));
    damaged.close();
    QSet<QThread *> threads;
    LogFn noting = [&](const QString &m, int) {
        threads.insert(QThread::currentThread());
        logged << m;
    };
    History history(History::sqliteFile(file()), noting, time);
    QCoro::waitFor(history.flushed());
    ASSERT_TRUE(QCoro::waitFor(history.close(std::chrono::seconds(20))));
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(logged[0].startsWith(QStringLiteral("файл истории рассылки был повреждён")));
    EXPECT_EQ(threads, QSet<QThread *>{QThread::currentThread()});
}

// How the file was left decides whether it is read whole at the next start.
TEST_F(HistoryFixture, OnlyAFileNotClosedCleanlyIsCheckedWholeAtStart)
{
    const auto setOpenMark = [this](const char *statement) {
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("mark"));
            db.setDatabaseName(file());
            ASSERT_TRUE(db.open());
            QSqlQuery q(db);
            ASSERT_TRUE(q.exec(QLatin1String(statement))) << statement;
        }
        QSqlDatabase::removeDatabase(QStringLiteral("mark"));
    };
    struct Case {
        const char *name;
        const char *leaveAs;  // a statement on the closed file; null: as the program left it
        int checks;
    };
    const Case cases[] = {
        {"closed cleanly", nullptr, 0},
        {"left open by a killed process", "UPDATE store_state SET value = 1 WHERE name = 'open'", 1},
        {"from a version that did not mark its close", "DROP TABLE store_state", 1},
    };
    {
        HistoryStore fresh(file(), log);
        EXPECT_EQ(fresh.fullCheckCount(), 0);  // a new file has nothing to check
        fresh.recordAttempt(attempt(Outcome::sent));
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.leaveAs)
            setOpenMark(c.leaveAs);
        {
            HistoryStore store(file(), log);
            EXPECT_EQ(store.fullCheckCount(), c.checks);
            EXPECT_EQ(store.dayTotals(day).sent, 1);
        }
        HistoryStore again(file(), log);  // the close above was clean
        EXPECT_EQ(again.fullCheckCount(), 0);
    }
    EXPECT_TRUE(logged.isEmpty()) << logged.join(u'|').toStdString();
}

TEST_F(HistoryFixture, DamageFoundByAReadingIsCheckedAndTheFileMovedAside)
{
    {
        HistoryStore store(file(), log);
        for (int i = 0; i < 2000; ++i)
            store.recordAttempt(attempt(Outcome::sent));
    }
    {
        // Pages of the attempts overwritten in a file that was closed cleanly.
        QFile f(file());
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_GT(f.size(), 16 * 4096);
        f.seek(3 * 4096);
        f.write(QByteArray(8 * 4096, '\xff'));
    }
    HistoryStore store(file(), log);
    EXPECT_EQ(store.fullCheckCount(), 0);
    EXPECT_EQ(store.dayTotals(day).sent, 0);  // read as empty
    EXPECT_EQ(store.fullCheckCount(), 1);
    // (The runs' closing at the start may already have failed on the damage and said so.)
    ASSERT_FALSE(logged.isEmpty());
    EXPECT_TRUE(logged.last().contains(QStringLiteral("history.damaged.db"))) << logged.join(u'|').toStdString();
    EXPECT_TRUE(QFile::exists(dir.file(QStringLiteral("history.damaged.db"))));
    store.recordAttempt(attempt(Outcome::sent));  // the new file takes the history on
    EXPECT_EQ(store.dayTotals(day).sent, 1);
}

TEST_F(HistoryFixture, OldAttemptsGoInBatchesWhileTheRunsKeepTheirTotals)
{
    History history(History::sqliteFile(file()), log, time);
    const qint64 run = QCoro::waitFor(history.beginRun(QStringLiteral("C100200"), at("09:00:00", day.addDays(-40))));
    for (int i = 0; i < 25; ++i) {
        history.recordAttempt(attempt(Outcome::sent, "10:00:00", QStringLiteral("AT1"), day.addDays(-40 + i % 5)));
        history.recordAttempt(attempt(Outcome::sent, "10:00:00", QStringLiteral("AT1"), day));
    }
    RunRecord r;
    r.id = run;
    r.ended = at("11:00:00");
    r.sent = 50;
    r.endReason = RunEnd::stop;
    history.endRun(r);
    EXPECT_EQ(QCoro::waitFor(history.removeAttemptsBefore(day.addDays(-30), 7)), 25);
    EXPECT_EQ(QCoro::waitFor(history.attempts(day.addDays(-60), day.addDays(-30))).size(), 0);
    EXPECT_EQ(QCoro::waitFor(history.dayTotals(day)).sent, 25);
    const std::optional<RunRecord> kept = QCoro::waitFor(history.lastRun());
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->sent, 50);
    EXPECT_EQ(QCoro::waitFor(history.removeAttemptsBefore(day.addDays(-30), 7)), 0);
}

TEST(HistoryCsv, OpensInARussianSpreadsheetWithEveryFieldQuotedAndFormulasDisarmed)
{
    AttemptRecord a = attempt(Outcome::failed);
    a.man = QStringLiteral("=HYPERLINK(\"x\")");
    a.detail = QStringLiteral("line\nbreak; semicolon");
    const auto names = [](const QString &outcome) { return outcome == Outcome::failed ? QStringLiteral("ошибка") : outcome; };
    const QByteArray header = QStringLiteral("\"Время\";\"Рассылка\";\"Анкета\";\"Мужчина\";\"Шаблон\";\"Категория\";"
                                             "\"Результат\";\"Подробности\"\r\n").toUtf8();
    const QByteArray row = QStringLiteral("\"14.05.2024 10:00:00\";\"1\";\"C100200\";\"'=HYPERLINK(\"\"x\"\")\";\"AT1\";"
                                          "\"A\";\"ошибка\";\"line\nbreak; semicolon\"\r\n").toUtf8();
    EXPECT_EQ(attemptsCsv({a}, names), "\xEF\xBB\xBF" + header + row);
    EXPECT_EQ(attemptsCsvRows({a}, names), row);
}

} // namespace

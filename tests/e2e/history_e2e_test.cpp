// Three runs of velarion-console against the simulated site leave in history.db exactly what the
// site received and answered; the stats line and the run summaries agree with them. A mail whose
// answer a kill cut off is kept and counted at the next start.

#include "console_process.h"
#include "demo_site.h"
#include "history/history_store.h"
#include "temp_program_dir.h"
#include "wait_until.h"

#include <QDate>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <set>

namespace {

struct AttemptRow {
    qint64 run;
    QString at, man, tpl, category, outcome, detail;
};

struct RunRow {
    qint64 id;
    QString profile, started, ended;
    int sent, notSent, failed;
    QString endReason;
};

struct RunSummaryRow {
    int sent, notSent, failed;
    QString endReason;
    bool operator==(const RunSummaryRow &) const = default;
};

struct StoredHistory {
    std::vector<AttemptRow> attempts;
    std::vector<RunRow> runs;
};

StoredHistory readHistory(const QString &file)
{
    StoredHistory h;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("history-e2e"));
        db.setDatabaseName(file);
        EXPECT_TRUE(db.open());
        QSqlQuery q(db);
        EXPECT_TRUE(q.exec(QStringLiteral("SELECT run, at, man, template, category, outcome, detail FROM attempts ORDER BY id")));
        while (q.next())
            h.attempts.push_back({q.value(0).toLongLong(), q.value(1).toString(), q.value(2).toString(), q.value(3).toString(),
                                  q.value(4).toString(), q.value(5).toString(), q.value(6).toString()});
        EXPECT_TRUE(q.exec(QStringLiteral(
            "SELECT id, profile, started, ended, sent, notSent, failed, endReason FROM runs ORDER BY id")));
        while (q.next())
            h.runs.push_back({q.value(0).toLongLong(), q.value(1).toString(), q.value(2).toString(), q.value(3).toString(),
                              q.value(4).toInt(), q.value(5).toInt(), q.value(6).toInt(), q.value(7).toString()});
    }
    QSqlDatabase::removeDatabase(QStringLiteral("history-e2e"));
    return h;
}

// The history's outcome for the site's answer that ended a dialogue.
QString outcomeOf(const demo::DialogueEnd &end)
{
    return end.answer <= -2 ? Outcome::failed : outcomeOfAnswer(end.answer);
}

QString man(int n)
{
    return QStringLiteral("M%1").arg(1000 + n);
}

demo::Scenario everyAnswer()
{
    demo::Scenario s;  // the site's own rules as they are by default
    for (int n = 1; n <= 13; ++n)
        s.men.push_back({"Man " + std::to_string(n), man(n).toStdString(), true});
    s.templates = {{"AT0001", "A - Mail category", "Hello there", 1},
                   {"AT0002", "B - Virtual Gift category", "A rose for you", 1},
                   {"AT0003", "Special category", "Neither A nor B", 1}};
    // Run 1 alternates B and A from M1001; a refusal keeps the template for the next man. Its
    // failures are 5xx answers at two stages of the dialogue.
    s.manAnswers = {{"M1003", {2, 1}}, {"M1004", {1, 4}},  {"M1005", {3, 7}},  {"M1006", {2, 5}}, {"M1007", {3, -1}},
                    {"M1008", {2, -3}}, {"M1009", {1, -3}}, {"M1011", {1, 3}}, {"M1012", {3, 6}}};
    return s;
}

TEST(HistoryE2E, RowsMatchWhatTheSiteReceivedAndAnswered)
{
    demo::DemoSite site(everyAnswer());
    site.start(0);
    TempProgramDir dir;
    ConsoleProcess console({QStringLiteral("--program-dir"), dir.path(), QStringLiteral("--site"),
                     QString::fromStdString(site.baseUrl()), QStringLiteral("--update-host"), QStringLiteral("127.0.0.1:9")});
    const QByteArray login = "wait-captcha\ncode 4711\nget-templates\n";

    // Run 1: every answer of the site; it ends when both categories' quotas are used up.
    console.send("id C100200\npassword secret\n" + login + "tick 0\ntick 1\nstart\nwait-run\n");
    ASSERT_TRUE(console.waitFor(QStringLiteral("ok wait-run"))) << console.events.join(u'\n').toStdString();
    // Run 2: the profile has reached the day's maximum.
    site.update([](demo::Scenario &s) { s.profileMax = 3; });
    console.send(login + "tick 0\ntick 1\nstart\nwait-run\n");
    ASSERT_TRUE(console.waitFor(QStringLiteral("ok wait-run"))) << console.events.join(u'\n').toStdString();
    // Run 3: only the template the check refuses; the second search finds nobody.
    std::atomic<int> searches = 0;
    site.setOnRequest([&site, &searches](const demo::RecordedRequest &r) {
        if (r.path == "/lady/online.php" && r.method == "POST" && ++searches == 2)
            site.update([](demo::Scenario &s) { s.men.clear(); });
    });
    console.send(login + "tick 2\nstart\nwait-run\nstats\nquit\n");
    console.finish();

    const StoredHistory h = readHistory(dir.file(QStringLiteral("history.db")));
    const std::vector<demo::DialogueEnd> ends = site.dialogueEnds();
    ASSERT_EQ(ends.size(), 13u);

    // Every attempt that reached the site, in order, as the site answered it.
    std::vector<AttemptRow> reached, refusedByCheck;
    for (const AttemptRow &a : h.attempts)
        (a.outcome == Outcome::templateError ? refusedByCheck : reached).push_back(a);
    ASSERT_EQ(reached.size(), ends.size());
    for (size_t i = 0; i < ends.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(reached[i].man.toStdString(), ends[i].manId);
        EXPECT_EQ(reached[i].tpl.toStdString(), ends[i].code);
        EXPECT_EQ(reached[i].category.toStdString(), ends[i].category);
        EXPECT_EQ(reached[i].outcome, outcomeOf(ends[i]));
        EXPECT_EQ(reached[i].detail.isEmpty(), reached[i].outcome != Outcome::failed);
    }
    EXPECT_TRUE(reached[8].detail.contains(QStringLiteral("500"))) << reached[8].detail.toStdString();

    // The template check: every man of run 3, no request to the site.
    ASSERT_EQ(refusedByCheck.size(), 13u);
    for (size_t i = 0; i < refusedByCheck.size(); ++i) {
        EXPECT_EQ(refusedByCheck[i].man, man(int(i) + 1));
        EXPECT_EQ(refusedByCheck[i].tpl, QStringLiteral("AT0003"));
        EXPECT_EQ(refusedByCheck[i].category, QStringLiteral("Special category"));
    }

    std::set<QString> outcomes;
    const QRegularExpression localTime(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$"));
    for (const AttemptRow &a : h.attempts) {
        outcomes.insert(a.outcome);
        EXPECT_TRUE(localTime.match(a.at).hasMatch()) << a.at.toStdString();
    }
    const std::set<QString> all{Outcome::sent,          Outcome::manDailyLimit, Outcome::profileMaximum, Outcome::quotaA,
                                Outcome::quotaB,        Outcome::alreadySent,   Outcome::refused,        Outcome::unknownAnswer,
                                Outcome::failed,        Outcome::templateError};
    EXPECT_EQ(outcomes, all);

    // The runs: counts from the site's record, the reasons the engine gave.
    auto count = [&ends](std::initializer_list<int> answers, size_t from, size_t to) {
        int n = 0;
        for (size_t i = from; i < to; ++i)
            n += std::count(answers.begin(), answers.end(), ends[i].answer) > 0;
        return n;
    };
    ASSERT_EQ(h.runs.size(), 3u);
    const std::vector<RunSummaryRow> expectedRuns = {
        {count({0}, 0, 12), count({1, 4, 5, 7}, 0, 12), count({-2, -3}, 0, 12), RunEnd::quotas},
        {0, 0, 0, RunEnd::profileMaximum},
        {0, 0, 0, RunEnd::noMen}};
    EXPECT_EQ(expectedRuns[0], (RunSummaryRow{3, 4, 2, RunEnd::quotas}));
    const QStringList summaries = console.withPrefix(QStringLiteral("run-summary "));
    ASSERT_EQ(summaries.size(), 3) << console.events.join(u'\n').toStdString();
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const RunRow &r = h.runs[i];
        EXPECT_EQ((RunSummaryRow{r.sent, r.notSent, r.failed, r.endReason}), expectedRuns[i]);
        EXPECT_EQ(r.profile, QStringLiteral("C100200"));
        EXPECT_TRUE(localTime.match(r.started).hasMatch() && localTime.match(r.ended).hasMatch());
        EXPECT_LE(r.started, r.ended);
        EXPECT_EQ(summaries[int(i)], QStringLiteral("run-summary sent=%1 notSent=%2 failed=%3 reason=%4")
                                         .arg(r.sent)
                                         .arg(r.notSent)
                                         .arg(r.failed)
                                         .arg(r.endReason));
    }
    for (const AttemptRow &a : h.attempts) {
        const qint64 expectedRun = a.outcome == Outcome::templateError ? h.runs[2].id
            : a.outcome == Outcome::profileMaximum                    ? h.runs[1].id
                                                                      : h.runs[0].id;
        EXPECT_EQ(a.run, expectedRun);
    }

    // The day's totals, as the site saw them.
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    EXPECT_EQ(console.withPrefix(QStringLiteral("stats ")),
              QStringList{QStringLiteral("stats day=%1 attempts=%2 sent=%3 notSent=%4 failed=%5")
                              .arg(today)
                              .arg(h.attempts.size())
                              .arg(count({0}, 0, 13))
                              .arg(count({1, 4, 5, 7}, 0, 13))
                              .arg(count({-2, -3}, 0, 13))});
}

// A copy killed after the site took a confirmation and before the answer was read: the next
// start shows the attempt as cut off, counts it toward the daily cap and skips the man.
TEST(HistoryE2E, AMailWhoseAnswerAKillCutOffCountsAtTheNextStart)
{
    demo::Scenario s;
    for (int n = 1; n <= 4; ++n)
        s.men.push_back({"Man " + std::to_string(n), man(n).toStdString(), true});
    s.templates = {{"AT0001", "A - Mail category", "Hello there", 1}};
    demo::DemoSite site(s);
    site.start(0);
    // The first confirmation is answered only once the program is gone.
    const std::string confirmation = "/lady/admire_send2.php";
    site.closeGate(confirmation);
    struct OpenAtEnd {
        demo::DemoSite &site;
        const std::string &path;
        ~OpenAtEnd() { site.openGate(path); }
    };
    TempProgramDir dir;
    const QStringList args{QStringLiteral("--program-dir"), dir.path(), QStringLiteral("--site"),
                           QString::fromStdString(site.baseUrl()), QStringLiteral("--update-host"),
                           QStringLiteral("127.0.0.1:9")};
    const QByteArray login = "id C100200\npassword secret\nwait-captcha\ncode 4711\nget-templates\ntick 0\n";
    {
        const OpenAtEnd openAtEnd{site, confirmation};  // after the program, whatever happens
        ConsoleProcess console(args);
        console.send(login + "start\n");
        ASSERT_TRUE(console.waitFor(QStringLiteral("ok start"))) << console.all().toStdString();
        ASSERT_TRUE(waitUntil([&] { return site.waitingAtGate(confirmation) > 0; }, std::chrono::seconds(60)))
            << console.all().toStdString();
        console.kill();
    }
    // The site records the mail as it answers, to nobody.
    EXPECT_TRUE(waitUntil([&site] { return !site.sentMails().empty(); }, std::chrono::seconds(60)));
    ASSERT_EQ(site.sentMails().size(), 1u);
    site.clearRequests();

    ConsoleProcess again(args);
    again.send(login + "daily-cap 3\nskip-answered on\nstart\nwait-run\nstats\nquit\n");
    again.finish();

    EXPECT_EQ(again.containing(QStringLiteral("мужчина M1001 пропущен: сегодня уже получил окончательный ответ")).size(), 1)
        << again.all().toStdString();
    QStringList asked;
    for (const demo::RecordedRequest &r : site.requests()) {
        if (r.path == "/lady/send_letter.php")
            asked << QString::fromStdString(r.query).section(QStringLiteral("manid="), 1).section(u'&', 0, 0);
    }
    EXPECT_EQ(asked, (QStringList{man(2), man(3)}));  // the cap counts M1001's mail
    EXPECT_EQ(site.sentMails().size(), 3u);
    EXPECT_EQ(again.withPrefix(QStringLiteral("run-summary ")),
              QStringList(QStringLiteral("run-summary sent=2 notSent=0 failed=0 reason=daily-cap")));
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    EXPECT_EQ(again.withPrefix(QStringLiteral("stats ")),
              QStringList(QStringLiteral("stats day=%1 attempts=3 sent=2 notSent=0 failed=0").arg(today)));

    const StoredHistory h = readHistory(dir.file(QStringLiteral("history.db")));
    ASSERT_EQ(h.attempts.size(), 3u);
    ASSERT_EQ(h.runs.size(), 2u);
    EXPECT_EQ(h.attempts[0].man, man(1));
    EXPECT_EQ(h.attempts[0].outcome, Outcome::interrupted);
    EXPECT_EQ(h.attempts[0].run, h.runs[0].id);
    for (size_t i = 1; i < 3; ++i)
        EXPECT_EQ(h.attempts[i].outcome, Outcome::sent);
    EXPECT_EQ((RunSummaryRow{h.runs[0].sent, h.runs[0].notSent, h.runs[0].failed, h.runs[0].endReason}),
              (RunSummaryRow{0, 0, 0, RunEnd::interrupted}));
    EXPECT_EQ(h.runs[1].endReason, RunEnd::dailyCap);
}

} // namespace

// The engine's side, against the simulated site without the console: why each run ended, and
// the notice of a men search that keeps failing.

#include "engine_fixture.h"

void PrintTo(const RunSummary &s, std::ostream *out)
{
    *out << "sent=" << s.sent << " notSent=" << s.notSent << " failed=" << s.failed
         << " reason=" << s.endReason.toStdString();
}

namespace {

using namespace std::chrono_literals;

enum class Ending { byItself, stopPressed, windowClosed };

struct EndCase {
    const char *name;
    std::function<void(demo::Scenario &)> change;
    Ending ending;
    RunSummary summary;
};

class RunEndReason : public ::testing::TestWithParam<EndCase> {};

TEST_P(RunEndReason, IsRecordedAndShown)
{
    auto scenario = EngineFixture::defaultScenario();
    GetParam().change(scenario);
    EngineFixture f(scenario);
    f.loginAndGetTemplates();
    f.tick({0, 1, 2});
    // Stop, or close, as soon as the first attempt is recorded.
    bool acted = GetParam().ending == Ending::byItself;
    int changes = 0;  // the run's start, then its first attempt
    QObject::connect(f.app.get(), &Velarion::historyChanged, f.app.get(), [&f, &acted, &changes] {
        if (acted || ++changes < 2)
            return;
        acted = true;
        if (GetParam().ending == Ending::stopPressed)
            f.app->first().startOrStopRun();
        else
            f.app->closeMainWindow();
    });
    f.runToEnd();
    EXPECT_TRUE(acted);
    ASSERT_EQ(f.view.runSummaries.size(), 1);
    EXPECT_EQ(f.view.runSummaries[0], GetParam().summary);
    // A closed program has left everything in the file.
    const std::optional<RunRecord> run = f.app->history()->isClosed()
        ? HistoryStore(f.dir.file(QStringLiteral("history.db")), [](const QString &, int) {}).lastRun()
        : f.run(f.app->history()->lastRun());
    ASSERT_TRUE(run);
    EXPECT_EQ((RunSummary{run->sent, run->notSent, run->failed, run->endReason}), GetParam().summary);
    EXPECT_TRUE(run->ended.isValid());
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, RunEndReason,
    ::testing::Values(EndCase{"stop", [](demo::Scenario &) {}, Ending::stopPressed, {1, 0, 0, RunEnd::stop}},
                      EndCase{"closed", [](demo::Scenario &) {}, Ending::windowClosed, {1, 0, 0, RunEnd::closed}},
                      EndCase{"profileMaximum", [](demo::Scenario &s) { s.profileMax = 1; }, Ending::byItself,
                              {1, 0, 0, RunEnd::profileMaximum}},
                      EndCase{"quotas",
                              [](demo::Scenario &s) {
                                  s.quotaA = 1;
                                  s.quotaB = 1;
                                  s.manAnswers["M1001"] = {2, 5};
                                  s.manAnswers["M1002"] = {3, -3};
                              },
                              // Each pass: M1001 refused, M1002 failed, M1003 sent; the third pass
                              // meets both quotas.
                              Ending::byItself, {2, 2, 2, RunEnd::quotas}},
                      EndCase{"noMen", [](demo::Scenario &s) { s.men.clear(); }, Ending::byItself,
                              {0, 0, 0, RunEnd::noMen}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(MenSearchNotice, ComesOnceTheSearchHasKeptFailingForAMinute)
{
    auto scenario = EngineFixture::defaultScenario();
    scenario.menPageFailures = 1000;
    // Each reading of the clock is 20 s later than the last: the second failure is a minute on.
    QDateTime now(QDate(2024, 5, 14), QTime(10, 0));
    EngineFixture f(scenario, [&now] { return now = now.addSecs(20); });
    f.loginAndGetTemplates();
    f.tick({0});
    int notices = 0;
    QObject::connect(&f.app->first(), &ProfileSession::menSearchFailing, [&notices] { ++notices; });
    const QString searchFailed = QStringLiteral("ошибка получения мужчин онлайн. повтор через 5 сек.");
    f.app->first().startOrStopRun();
    ASSERT_TRUE(f.waitForLogLines(searchFailed, 1));
    f.advance(5s);
    ASSERT_TRUE(f.waitForLogLines(searchFailed, 2));
    EXPECT_EQ(notices, 1);
    f.app->first().startOrStopRun();
    f.advance(5s);
    f.waitTask(TaskName::run);
    EXPECT_EQ(notices, 1);
    EXPECT_GE(f.requestsTo("/lady/online.php").size(), 2u);
}

} // namespace

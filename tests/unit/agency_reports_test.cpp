// The agency's reports by machine and profile: each machine named as its operator named it (a
// rename shows on its old rows too), the totals per day, machine and profile, and the agency's
// CSV files with the machine beside the profile while this program's CSV keeps its columns.

#include "history/attempt_outcome.h"
#include "history/history_export.h"
#include "history/row_origin.h"
#include "history/server_history_store.h"
#include "pg_server.h"

#include <gtest/gtest.h>

namespace {

const QDate day{2024, 5, 14};

// One attempt at 10:00 on the given day; only the profile and the outcome vary between rows.
AttemptRecord attempt(const QString &profile, const QString &outcome, QDate on = day)
{
    return AttemptRecord{QDateTime(on, QTime(10, 0)), 1, profile, QStringLiteral("M1001"), QStringLiteral("AT1"),
                         QStringLiteral("A"), outcome, QString()};
}

// The origin's host is "<machine>-host" and it carries no name. The key is "<machine>/<localId>",
// for example "A/3", so local IDs may repeat across machines.
OriginatedAttempt fromMachine(const QString &machine, qint64 localId, const AttemptRecord &record)
{
    return OriginatedAttempt{localId, RowOrigin{machine, machine + QStringLiteral("-host")}, record.at.toUTC(), record,
                             machine + u'/' + QString::number(localId)};
}

// The origin as the reports return it: the same host, plus the machine's name.
RowOrigin named(const QString &machine, const QString &name)
{
    return RowOrigin{machine, machine + QStringLiteral("-host"), name};
}

class AgencyReports : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without a PostgreSQL server to start, the fixture skips the test instead of failing it.
        if (const QString reason = PgServer::missingReason(); !reason.isEmpty())
            GTEST_SKIP() << reason.toStdString();
        server = std::make_unique<PgServer>();
        ASSERT_TRUE(server->ok() && server->start()) << server->failure().toStdString();
    }

    // A machine's store, named as its settings name it.
    std::unique_ptr<ServerHistoryStore> machine(const QString &id, const QString &name)
    {
        auto store = std::make_unique<ServerHistoryStore>(server->address());
        // The name is recorded by the server when this store connects, and the name from the
        // latest connection is the one reports show.
        store->nameMachineOnConnect(RowOrigin{id, id + QStringLiteral("-host"), name});
        return store;
    }

    std::unique_ptr<PgServer> server;
};

TEST_F(AgencyReports, EachDayMachineAndProfileHasItsTotalsUnderTheMachinesLatestName)
{
    auto a = machine(QStringLiteral("A"), QStringLiteral("Стол 1"));
    auto b = machine(QStringLiteral("B"), QStringLiteral("Стол 2"));
    // The expected totals include the row six days back and leave out the one seven days back. So
    // the range that starts at day + 1 − agencyWeekDays covers the first and not the second.
    const QDate before = day.addDays(-6), outside = day.addDays(-7);
    a->sendAttempts({fromMachine(QStringLiteral("A"), 1, attempt(QStringLiteral("C100200"), Outcome::sent, outside)),
                     fromMachine(QStringLiteral("A"), 2, attempt(QStringLiteral("C100200"), Outcome::sent, before)),
                     fromMachine(QStringLiteral("A"), 3, attempt(QStringLiteral("C100200"), Outcome::sent)),
                     fromMachine(QStringLiteral("A"), 4, attempt(QStringLiteral("C100200"), Outcome::refused)),
                     fromMachine(QStringLiteral("A"), 5, attempt(QStringLiteral("C100202"), Outcome::sent))});
    b->sendAttempts({fromMachine(QStringLiteral("B"), 1, attempt(QStringLiteral("C100201"), Outcome::sent)),
                     fromMachine(QStringLiteral("B"), 2, attempt(QStringLiteral("C100201"), Outcome::failed))});
    // A machine without a name (a copy from before names) reads as its host.
    ServerHistoryStore unnamed(server->address());
    // This store never names its machine, so rows from C carry an empty name.
    unnamed.sendAttempts({fromMachine(QStringLiteral("C"), 1, attempt(QStringLiteral("C100203"), Outcome::sent))});

    const QList<OriginTotals> week = a->originDailyTotals(day.addDays(1 - agencyWeekDays), day);
    // Rows are ordered by machine, then profile, then day. A's two attempts at C100200 today, one
    // sent and one refused, total {day, 2, 1, 1, 0}. B's sent and failed attempts total {day, 2,
    // 1, 0, 1}, so the refused and failed counts sit in different fields.
    const QList<OriginTotals> expected{
        {named(QStringLiteral("A"), QStringLiteral("Стол 1")), QStringLiteral("C100200"), {before, 1, 1, 0, 0}},
        {named(QStringLiteral("A"), QStringLiteral("Стол 1")), QStringLiteral("C100200"), {day, 2, 1, 1, 0}},
        {named(QStringLiteral("A"), QStringLiteral("Стол 1")), QStringLiteral("C100202"), {day, 1, 1, 0, 0}},
        {named(QStringLiteral("B"), QStringLiteral("Стол 2")), QStringLiteral("C100201"), {day, 2, 1, 0, 1}},
        {named(QStringLiteral("C"), QString()), QStringLiteral("C100203"), {day, 1, 1, 0, 0}},
    };
    EXPECT_EQ(week, expected);
    // With an empty name, the label falls back to the host.
    EXPECT_EQ(machineLabel(week[4].origin), u"C-host");
    // Store a sees B's rows: every store reads the whole agency from the one server, and the
    // profile filter leaves only C100201.
    EXPECT_EQ(a->originDailyTotals(day, day, QStringLiteral("C100201")), expected.mid(3, 1));
    // A single day's totals drop the row from six days back, which leaves the last four expected
    // rows.
    EXPECT_EQ(b->originTotals(day), expected.mid(1));

    const QList<OriginTotals> perMachine = totalsPerMachine(b->originTotals(day));
    ASSERT_EQ(perMachine.size(), 3);
    // Profiles merge per machine: A's C100200 {2, 1, 1, 0} plus C100202 {1, 1, 0, 0} gives {day,
    // 3, 2, 1, 0} with an empty profile. A, B and C make the three rows.
    EXPECT_EQ(perMachine[0], (OriginTotals{named(QStringLiteral("A"), QStringLiteral("Стол 1")), QString(), {day, 3, 2, 1, 0}}));

    // Machine A renamed at its next connection: its old rows show the new name.
    auto renamed = machine(QStringLiteral("A"), QStringLiteral("Стол 3"));
    // Only this connection records "Стол 3"; B then reads A's old rows (local IDs 3 and 4) under
    // the new name.
    renamed->connect();
    const QList<OriginatedAttempt> rows = b->attempts(day, day, QStringLiteral("C100200"));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].origin.name, u"Стол 3");
    EXPECT_EQ(b->originTotals(day).value(0).origin.name, u"Стол 3");
}

TEST(AgencyCsv, TheAgencysFilesNameTheMachineBesideTheProfileAndThisProgramsKeepTheirColumns)
{
    AttemptRecord a = attempt(QStringLiteral("C100200"), Outcome::sent);
    const QByteArray localHeader = QStringLiteral("\"Время\";\"Рассылка\";\"Анкета\";\"Мужчина\";\"Шаблон\";\"Категория\";"
                                                  "\"Результат\";\"Подробности\"\r\n").toUtf8();
    // The file starts with a UTF-8 byte-order mark. Every field is quoted and separated by a
    // semicolon, each line ends with CRLF, and there is no machine column.
    EXPECT_EQ(attemptsCsv({a}), "\xEF\xBB\xBF" + localHeader
                                    + QStringLiteral("\"14.05.2024 10:00:00\";\"1\";\"C100200\";\"M1001\";\"AT1\";\"A\";"
                                                     "\"sent\";\"\"\r\n").toUtf8());

    // A hostile name: a formula disarmed, a line break made a space.
    const OriginatedAttempt agency{7, RowOrigin{QStringLiteral("m-1"), QStringLiteral("pc"), QStringLiteral("=Стол\n1")},
                                   a.at.toUTC(), a, QStringLiteral("m-1/7")};
    EXPECT_EQ(agencyAttemptsCsv({agency}),
              "\xEF\xBB\xBF"
                  + QStringLiteral("\"Время\";\"Рассылка\";\"Машина\";\"Анкета\";\"Мужчина\";\"Шаблон\";\"Категория\";"
                                   "\"Результат\";\"Подробности\";\"ID машины\"\r\n"
                                   "\"14.05.2024 10:00:00\";\"1\";\"'=Стол 1\";\"C100200\";\"M1001\";\"AT1\";\"A\";"
                                   "\"sent\";\"\";\"m-1\"\r\n").toUtf8());

    // m-2 has no name, so its machine column shows its host, "vm". Rows keep the order they were
    // given in, the later day first.
    const QList<OriginTotals> week{{RowOrigin{QStringLiteral("m-1"), QStringLiteral("pc"), QStringLiteral("Стол 1")},
                                    QStringLiteral("C100200"), {day, 5, 3, 2, 0}},
                                   {RowOrigin{QStringLiteral("m-2"), QStringLiteral("vm")}, QStringLiteral("C100201"),
                                    {day.addDays(-1), 1, 1, 0, 0}}};
    EXPECT_EQ(agencyDailyTotalsCsv(week),
              "\xEF\xBB\xBF"
                  + QStringLiteral("\"День\";\"Машина\";\"Анкета\";\"Отправлено\";\"Не отправлено\";\"ID машины\"\r\n"
                                   "\"14.05.2024\";\"Стол 1\";\"C100200\";\"3\";\"2\";\"m-1\"\r\n"
                                   "\"13.05.2024\";\"vm\";\"C100201\";\"1\";\"0\";\"m-2\"\r\n").toUtf8());
}

} // namespace

// The statistics window with a history server: the scope choice, the whole agency's figures per
// machine and profile, the week per day, machine and profile, and its header saying whether the
// server is reachable; the agency's scope never shows this program's figures as the agency's.

#include "app/show_in_front.h"
#include "app/statistics_window.h"
#include "engine/velarion.h"
#include "engine_fixture.h"
#include "fake_view.h"
#include "pg_server.h"
#include "screenshot.h"
#include "history/row_origin.h"
#include "history/server_history_store.h"
#include "storage/settings.h"
#include "temp_program_dir.h"

#include <QComboBox>
#include <QDateEdit>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QSysInfo>
#include <QTableWidget>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

namespace {

// Tests the statistics window with an agency history server and without one. Index 0 of scopeCombo
// shows this program's figures and index 1 shows the agency's. The tests put another machine's
// rows on the server through ServerHistoryStore and record local attempts. They then switch scope
// and day and read the tables, the header labels and the CSV exports. Finally they stop the server
// to see what the window keeps showing. refreshedAfter and exportedBy start waiting on a window
// signal before acting, so a signal emitted during the act is not missed. AgencyProgram runs a
// whole Velarion in its own folder, with the clock fixed at 14:05. attempt builds a record stamped
// now with a fixed man.
AttemptRecord attempt(const QString &profile, const QString &outcome)
{
    return AttemptRecord{QDateTime::currentDateTime(), 1, profile, QStringLiteral("M1001"), QStringLiteral("AT0001"),
                         QStringLiteral("A"), outcome, QString()};
}

// Acts, then waits until the window shows what it read afresh.
bool refreshedAfter(StatisticsWindow &window, const std::function<void()> &act)
{
    auto wait = waitSignal(&window, &StatisticsWindow::refreshed, std::chrono::seconds(30));
    act();
    // The tests assert true here, meaning refreshed arrived within the 30 seconds.
    return QCoro::waitFor(std::move(wait));
}

TEST(GuiAgencyStatistics, ShowsEveryMachineAndSaysWhenTheServerIsAway)
{
    if (const QString reason = PgServer::missingReason(); !reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();
    PgServer server;
    ASSERT_TRUE(server.ok() && server.start()) << server.failure().toStdString();
    // Another machine's rows are on the server already.
    {
        // Writes as another machine, m-2 on host second-pc, before this program starts.
        ServerHistoryStore other(server.address());
        other.sendAttempts({OriginatedAttempt{1, RowOrigin{QStringLiteral("m-2"), QStringLiteral("second-pc")},
                                              QDateTime::currentDateTimeUtc(), attempt(QStringLiteral("C100201"), Outcome::sent),
                                              QStringLiteral("m-2/1")}});
    }
    TempProgramDir dir;
    FakeView view;
    VirtualTime time;
    Options options = dir.options();
    options.historyServer = server.uri();
    options.updateHost = QStringLiteral("127.0.0.1:9");
    options.site = QStringLiteral("http://127.0.0.1:9");
    Velarion app(view, options, systemClock(), time);
    // The view needs its session before start.
    view.session = &app.first();
    ASSERT_TRUE(app.start());
    // Stopped so that no update check runs while the test reads the window.
    app.updateTimer.stop();
    // Two local attempts for one profile, so the local scope has one profile row.
    app.history()->recordAttempt(attempt(QStringLiteral("C100200"), Outcome::sent));
    app.history()->recordAttempt(attempt(QStringLiteral("C100200"), Outcome::refused));

    QWidget owner;
    StatisticsWindow window(owner, app);
    EXPECT_FALSE(window.scopeCombo->isHidden());
    ASSERT_TRUE(refreshedAfter(window, [&] { showInFront(window); }));
    EXPECT_EQ(window.profileTable->rowCount(), 1);  // this program's
    ASSERT_TRUE(refreshedAfter(window, [&] { window.scopeCombo->setCurrentIndex(1); }));
    // One row per machine and profile: C100200 here and C100201 from m-2.
    ASSERT_EQ(window.machineTable->rowCount(), 2);
    std::map<QString, QString> hostOf;
    // Maps profile (column 1) to the machine's host (column 0).
    for (int row = 0; row < 2; ++row)
        hostOf[window.machineTable->item(row, 1)->text()] = window.machineTable->item(row, 0)->text();
    EXPECT_EQ(hostOf[QStringLiteral("C100201")], u"second-pc");
    // Rows from this program carry this computer's own host name.
    EXPECT_EQ(hostOf[QStringLiteral("C100200")], QSysInfo::machineHostName());
    EXPECT_EQ(window.profileTable->rowCount(), 2);
    // While the server answers, the header ends with "на связи." ("connected").
    EXPECT_TRUE(window.serverLabel->text().endsWith(u"на связи.")) << window.serverLabel->text().toStdString();
    // At the window's default size every machine's and profile's column reads whole.
    for (const QTableWidget *table : {window.templateTable, window.profileTable, window.machineTable})
        EXPECT_TRUE(columnsFit(*table));
    saveScreenshot(&window, "statistics-agency-scope");

    ASSERT_TRUE(server.stop());
    ASSERT_TRUE(refreshedAfter(window, [&] { window.refresh(); }));
    EXPECT_TRUE(window.serverLabel->text().contains(u"недоступен")) << window.serverLabel->text().toStdString();
    // No mailing is running yet, so the header must not mention one.
    EXPECT_FALSE(window.serverLabel->text().contains(u"рассылка идёт")) << window.serverLabel->text().toStdString();
    // A run that starts while the server stays away is named in the header, and so is its end.
    for (const bool going : {true, false}) {
        app.first().state.mailingActive = going;
        Q_EMIT app.first().statusChanged();
        EXPECT_EQ(window.serverLabel->text().contains(u"рассылка идёт"), going) << window.serverLabel->text().toStdString();
        EXPECT_TRUE(window.serverLabel->text().contains(u"недоступен")) << window.serverLabel->text().toStdString();
    }
    // Pending history work gets up to 5 seconds to end before the program is destroyed.
    QCoro::waitFor(app.history()->close(std::chrono::seconds(5)));
}

// A program on a folder of its own, its history written to historyServer (none: the file only),
// its clock at 14:05 today.
struct AgencyProgram {
    explicit AgencyProgram(const QString &historyServer, const QString &machineName = {})
    {
        Options options = dir.options();
        options.historyServer = historyServer;
        options.updateHost = QStringLiteral("127.0.0.1:9");
        options.site = QStringLiteral("http://127.0.0.1:9");
        // Written before Velarion is built, so the name is in the settings it reads at start.
        if (!machineName.isEmpty())
            Settings(dir.file(QStringLiteral("velarion.ini"))).write(Setting::machineName, machineName);
        app = std::make_unique<Velarion>(view, options, [] { return QDateTime(QDate::currentDate(), QTime(14, 5)); }, time);
        view.session = &app->first();
        started = app->start();
        // The timer is stopped even when start failed. The test checks started itself.
        app->updateTimer.stop();
    }
    // The history gets up to 5 seconds to end before the members go.
    ~AgencyProgram() { QCoro::waitFor(app->history()->close(std::chrono::seconds(5))); }

    // These are declared before app, so they are built before it and destroyed after it; app holds
    // references to view and time.
    TempProgramDir dir;
    FakeView view;
    VirtualTime time;
    std::unique_ptr<Velarion> app;
    bool started = false;
};

int rowsOf(const StatisticsWindow &window)
{
    int rows = 0;
    // Sums the rows of all five tables, so 0 means the window shows no figures at all.
    for (const QTableWidget *table : {window.profileTable, window.machineTable, window.templateTable, window.attemptTable,
                                      window.weekTable})
        rows += table->rowCount();
    return rows;
}

// Exports as the operator's choice of a file does; true once the export ended.
bool exportedBy(StatisticsWindow &window, const std::function<bool()> &start)
{
    auto ended = waitSignal(&window, &StatisticsWindow::exportEnded, std::chrono::seconds(30));
    // If start returns false, the short-circuit skips the wait and the export counts as failed.
    return start() && QCoro::waitFor(std::move(ended));
}

QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    // An unreadable file reads as an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(GuiAgencyStatistics, WithoutAServerTheAgencysScopeSaysSoAndShowsNothing)
{
    AgencyProgram program({});
    ASSERT_TRUE(program.started);
    program.app->history()->recordAttempt(attempt(QStringLiteral("C100200"), Outcome::sent));
    QWidget owner;
    StatisticsWindow window(owner, *program.app);
    // With no server the scope choice is hidden from the operator.
    EXPECT_TRUE(window.scopeCombo->isHidden());
    ASSERT_TRUE(refreshedAfter(window, [&] { showInFront(window); }));
    EXPECT_EQ(window.profileTable->rowCount(), 1);  // this program's
    // The scope left on the agency's while the server was turned off.
    ASSERT_TRUE(refreshedAfter(window, [&] { window.scopeCombo->setCurrentIndex(1); }));
    // In the agency scope without a server, every table is empty rather than showing local rows.
    EXPECT_EQ(rowsOf(window), 0);
    EXPECT_EQ(window.agencyDataLabel->text(), u"Сервер агентства не задан: данных агентства нет.");
    EXPECT_FALSE(window.agencyDataLabel->isHidden());
}

TEST(GuiAgencyStatistics, TheWeekPerMachineAndProfileAndTheLastFiguresReadWhileTheServerIsAway)
{
    if (const QString reason = PgServer::missingReason(); !reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();
    PgServer server;
    ASSERT_TRUE(server.ok() && server.start()) << server.failure().toStdString();
    const QDate today = QDate::currentDate();
    {
        ServerHistoryStore other(server.address());
        other.nameMachineOnConnect(RowOrigin{QStringLiteral("m-2"), QStringLiteral("vm"), QStringLiteral("Стол 2")});
        AttemptRecord earlier = attempt(QStringLiteral("C100201"), Outcome::sent);
        earlier.at = earlier.at.addDays(-3);
        // m-2 sends two attempts: one now and one from three days back.
        other.sendAttempts({OriginatedAttempt{1, RowOrigin{QStringLiteral("m-2"), QStringLiteral("vm")},
                                              QDateTime::currentDateTimeUtc(), attempt(QStringLiteral("C100201"), Outcome::sent),
                                              QStringLiteral("m-2/1")},
                            OriginatedAttempt{2, RowOrigin{QStringLiteral("m-2"), QStringLiteral("vm")},
                                              earlier.at.toUTC(), earlier, QStringLiteral("m-2/2")}});
    }
    // This program names itself "Стол 1".
    AgencyProgram program(server.uri(), QStringLiteral("Стол 1"));
    ASSERT_TRUE(program.started);
    History &history = *program.app->history();
    history.recordAttempt(attempt(QStringLiteral("C100200"), Outcome::sent));
    history.recordAttempt(attempt(QStringLiteral("C100200"), Outcome::refused));

    QWidget owner;
    StatisticsWindow window(owner, *program.app);
    ASSERT_TRUE(refreshedAfter(window, [&] { showInFront(window); }));
    ASSERT_TRUE(refreshedAfter(window, [&] { window.scopeCombo->setCurrentIndex(1); }));
    std::map<QString, QStringList> machineRows;  // by profile
    for (int row = 0; row < window.machineTable->rowCount(); ++row)
        machineRows[window.machineTable->item(row, 1)->text()] = {window.machineTable->item(row, 0)->text(),
                                                                  window.machineTable->item(row, 2)->text()};
    // Column 2 reads 1 for both profiles. C100200 has one sent and one refused today. C100201 has
    // one sent today; its other attempt is from three days back.
    EXPECT_EQ(machineRows, (std::map<QString, QStringList>{{QStringLiteral("C100200"), {QStringLiteral("Стол 1"), QStringLiteral("1")}},
                                                            {QStringLiteral("C100201"), {QStringLiteral("Стол 2"), QStringLiteral("1")}}}));
    // The week ending on the chosen day: a column a day, "sent / not sent".
    ASSERT_EQ(window.weekTable->rowCount(), 2);
    // The expected rows have 9 cells, so there are 7 day columns after the machine and profile
    // columns, and column 8 is today.
    ASSERT_EQ(window.weekTable->columnCount(), 2 + agencyWeekDays);
    EXPECT_EQ(window.weekTable->horizontalHeaderItem(8)->text(), today.toString(QStringLiteral("dd.MM")));
    std::map<QString, QStringList> weekRows;
    for (int row = 0; row < 2; ++row) {
        QStringList cells;
        for (int column = 0; column < window.weekTable->columnCount(); ++column)
            cells << window.weekTable->item(row, column)->text();
        // Rows are keyed by profile, in column 1.
        weekRows[cells[1]] = cells;
    }
    const QString none = QStringLiteral("–");
    // C100200 has attempts only today: one sent, one not sent.
    EXPECT_EQ(weekRows[QStringLiteral("C100200")], (QStringList{QStringLiteral("Стол 1"), QStringLiteral("C100200"), none, none,
                                                                none, none, none, none, QStringLiteral("1 / 1")}));
    // C100201 shows "1 / 0" today and in column 5, three days before column 8.
    EXPECT_EQ(weekRows[QStringLiteral("C100201")], (QStringList{QStringLiteral("Стол 2"), QStringLiteral("C100201"), none, none,
                                                                none, QStringLiteral("1 / 0"), none, none, QStringLiteral("1 / 0")}));
    for (const QTableWidget *table : {window.machineTable, window.weekTable})
        EXPECT_TRUE(columnsFit(*table));
    saveScreenshot(&window, "statistics-agency-week");

    // Both agency files name the machine beside the profile.
    QTemporaryDir files;
    const QString weekFile = files.filePath(QStringLiteral("week.csv")), attemptsFile = files.filePath(QStringLiteral("attempts.csv"));
    // The week export must match the CSV built from the same totals read straight from the
    // history.
    ASSERT_TRUE(exportedBy(window, [&] { return window.exportWeekCsv(weekFile); }));
    const QList<OriginTotals> week = QCoro::waitFor(history.agencyOriginDailyTotals(today.addDays(-6), today));
    // Three totals: C100200 today, C100201 today and C100201 three days back.
    EXPECT_EQ(week.size(), 3);
    EXPECT_EQ(contentsOf(weekFile), agencyDailyTotalsCsv(week));
    ASSERT_TRUE(exportedBy(window, [&] { return window.exportCsv(attemptsFile); }));
    const QByteArray attempts = contentsOf(attemptsFile);
    // The attempts file has a machine column ("Машина") just before the profile column ("Анкета").
    EXPECT_TRUE(attempts.contains(QStringLiteral("\"Время\";\"Рассылка\";\"Машина\";\"Анкета\"").toUtf8()));
    // Both local attempts carry the machine name beside the profile.
    EXPECT_EQ(attempts.count(QStringLiteral("\"Стол 1\";\"C100200\"").toUtf8()), 2);

    // The server goes away; this program's figures shown meanwhile do not stay on as the agency's.
    ASSERT_TRUE(server.stop());
    // With the server stopped, the local scope still shows this program's one profile row.
    ASSERT_TRUE(refreshedAfter(window, [&] { window.scopeCombo->setCurrentIndex(0); }));
    EXPECT_EQ(window.profileTable->rowCount(), 1);
    ASSERT_TRUE(refreshedAfter(window, [&] { window.scopeCombo->setCurrentIndex(1); }));
    // Back in the agency scope, the last agency figures stay (two profiles), not this program's
    // one.
    EXPECT_EQ(window.profileTable->rowCount(), 2);
    EXPECT_EQ(window.machineTable->rowCount(), 2);
    EXPECT_EQ(window.weekTable->rowCount(), 2);
    // The label says that no new agency data came and that the figures shown are those from 14:05,
    // the fixed clock's time.
    EXPECT_EQ(window.agencyDataLabel->text(), u"Новых данных агентства нет: показаны данные на 14:05.");
    saveScreenshot(&window, "statistics-agency-away");
    // Nothing was read for another day.
    ASSERT_TRUE(refreshedAfter(window, [&] { window.dayEdit->setDate(today.addDays(-1)); }));
    EXPECT_EQ(rowsOf(window), 0);
    EXPECT_EQ(window.agencyDataLabel->text(), u"Данных агентства нет: прочитать их с сервера не удалось.");
}

} // namespace

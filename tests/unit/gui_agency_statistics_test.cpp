// The statistics window with a history server: the scope choice, the whole agency's figures per
// machine and profile, and its header saying whether the server is reachable.

#include "app/show_in_front.h"
#include "app/statistics_window.h"
#include "engine/velarion.h"
#include "engine_fixture.h"
#include "fake_view.h"
#include "pg_server.h"
#include "screenshot.h"
#include "history/row_origin.h"
#include "history/server_history_store.h"
#include "temp_program_dir.h"

#include <QComboBox>
#include <QLabel>
#include <QSysInfo>
#include <QTableWidget>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

namespace {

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
    view.session = &app.first();
    ASSERT_TRUE(app.start());
    app.updateTimer.stop();
    app.history()->recordAttempt(attempt(QStringLiteral("C100200"), Outcome::sent));
    app.history()->recordAttempt(attempt(QStringLiteral("C100200"), Outcome::refused));

    QWidget owner;
    StatisticsWindow window(owner, app);
    EXPECT_FALSE(window.scopeCombo->isHidden());
    ASSERT_TRUE(refreshedAfter(window, [&] { showInFront(window); }));
    EXPECT_EQ(window.profileTable->rowCount(), 1);  // this program's
    ASSERT_TRUE(refreshedAfter(window, [&] { window.scopeCombo->setCurrentIndex(1); }));
    ASSERT_EQ(window.machineTable->rowCount(), 2);
    std::map<QString, QString> hostOf;
    for (int row = 0; row < 2; ++row)
        hostOf[window.machineTable->item(row, 1)->text()] = window.machineTable->item(row, 0)->text();
    EXPECT_EQ(hostOf[QStringLiteral("C100201")], u"second-pc");
    EXPECT_EQ(hostOf[QStringLiteral("C100200")], QSysInfo::machineHostName());
    EXPECT_EQ(window.profileTable->rowCount(), 2);
    EXPECT_TRUE(window.serverLabel->text().endsWith(u"на связи.")) << window.serverLabel->text().toStdString();
    // At the window's default size every machine's and profile's column reads whole.
    for (const QTableWidget *table : {window.templateTable, window.profileTable, window.machineTable})
        EXPECT_TRUE(columnsFit(*table));
    saveScreenshot(&window, "statistics-agency-scope");

    ASSERT_TRUE(server.stop());
    ASSERT_TRUE(refreshedAfter(window, [&] { window.refresh(); }));
    EXPECT_TRUE(window.serverLabel->text().contains(u"недоступен")) << window.serverLabel->text().toStdString();
    QCoro::waitFor(app.history()->close(std::chrono::seconds(5)));
}

} // namespace

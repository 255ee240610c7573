// What the windows show at their default sizes on a small laptop screen: a text that does not fit
// is cut short with "…" and reads whole on the pointer, tables show their columns whole and enough
// rows to read. With VELARION_SCREENSHOT_DIR set, each is also saved as a PNG there.

#include "app/main_window.h"
#include "app/show_in_front.h"
#include "app/statistics_window.h"
#include "gui_fixture.h"
#include "history/attempt_outcome.h"
#include "history/history.h"
#include "screenshot.h"

#include <QLineEdit>
#include <QStatusBar>
#include <QTableWidget>
#include <gtest/gtest.h>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

namespace {

class GuiTexts : public GuiFixture {};

TEST_F(GuiTexts, TheStatusBarCutsLongTextsShortAndGivesThemWholeOnThePointer)
{
    start(deadSite);
    const QString status = QStringLiteral("шаблоны получены. выберите шаблон(ы) для отправки");
    mainWindow.setStatusText(status);
    mainWindow.showRunSummary(RunSummary{123, 45, 6, QStringLiteral("quotas")});
    QCoreApplication::sendPostedEvents();
    saveScreenshot(&mainWindow, "main-window-status-bar");
    for (ElidedLabel *panel : {mainWindow.StatusPanel, mainWindow.progressPanel}) {
        SCOPED_TRACE(panel->objectName().toStdString());
        // Inside the window, and either whole or cut short at a word's end with "…".
        EXPECT_LE(panel->geometry().right(), mainWindow.statusBar->width());
        const QString shown = panel->shownText();
        const int room = panel->contentsRect().width();
        EXPECT_LE(panel->fontMetrics().horizontalAdvance(shown), room);
        if (panel->isElided()) {
            EXPECT_TRUE(shown.endsWith(QStringLiteral("…")));
            EXPECT_TRUE(panel->text().startsWith(shown.chopped(1)));
        } else {
            EXPECT_EQ(shown, panel->text());
        }
        // The status has room for more than its first words.
        EXPECT_GE(room, mainWindow.statusBar->width() / 3);
    }
    EXPECT_EQ(mainWindow.StatusPanel->text(), status);
}

TEST_F(GuiTexts, TheStatisticsWindowShowsTheDaysAttemptsAndEveryColumnWhole)
{
    start(deadSite);
    const QString outcomes[] = {Outcome::sent,   Outcome::manDailyLimit, Outcome::quotaA, Outcome::refused,
                                Outcome::failed, Outcome::unknownAnswer, Outcome::interrupted};
    for (int i = 0; i < 12; ++i)
        app->history()->recordAttempt(AttemptRecord{QDateTime::currentDateTime().addSecs(-60 * i), 1, QStringLiteral("C100200"),
                                                    QStringLiteral("M10%1").arg(i), QStringLiteral("AT0001"), QStringLiteral("A"),
                                                    outcomes[i % std::size(outcomes)], QString()});
    showInFront(*stats);
    settle();
    auto manShown = qCoro(stats, &StatisticsWindow::manShown, std::chrono::seconds(20));
    stats->manEdit->setText(QStringLiteral("M101"));
    stats->lookUpMan();
    ASSERT_TRUE(QCoro::waitFor(std::move(manShown)).has_value());
    QCoreApplication::sendPostedEvents();
    saveScreenshot(stats, "statistics-default-size");
    const int rowHeight = stats->attemptTable->verticalHeader()->defaultSectionSize();
    EXPECT_GE(stats->attemptTable->viewport()->height() / rowHeight, 5);  // whole rows; 2 and a half once
    for (const QTableWidget *table : {stats->templateTable, stats->profileTable, stats->attemptTable, stats->manTable})
        EXPECT_TRUE(columnsFit(*table));
}

} // namespace

#pragma once
// The program's windows over a whole engine, for the window tests: a fresh program folder, the
// main, debug and statistics windows, shown (offscreen) and active.

#include "app/debug_window.h"
#include "app/main_window.h"
#include "app/statistics_window.h"
#include "demo_site.h"
#include "engine/velarion.h"
#include "screenshot.h"
#include "temp_program_dir.h"

#include <QApplication>
#include <QWindow>
#include <QtCore/qtestsupport_core.h>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

// An address where nothing listens: a site that never answers.
inline const QString deadSite = QStringLiteral("http://127.0.0.1:9");

// Men with several answers (one refused, one dropped) and quotas of two per category: a run
// that ends on its quotas.
inline demo::Scenario severalOutcomes(const std::string &profileId = "C100200")
{
    demo::Scenario s;
    s.profileId = profileId;
    s.men = {{"John Smith", "M1001", true},    {"Peter Brown", "M1002", false}, {"Ivan Petrov", "M1003", true},
             {"David Miller", "M1004", true},  {"Robert Wilson", "M1005", true}, {"James Taylor", "M1006", true, 3},
             {"Mark Harris", "M1007", true}};
    s.templates = {{"AT0001", "A - Mail category", "Hello there", 1},
                   {"AT0002", "B - Virtual Gift category", "A rose for you", 1}};
    s.manAnswers = {{"M1003", {2, 5}}, {"M1004", {2, -2}}};
    s.quotaA = 2;
    s.quotaB = 2;
    return s;
}

// Exports the statistics window's chosen days to path as the operator's choice of a file does;
// true once the file is saved.
inline bool exported(StatisticsWindow &stats, const QString &path)
{
    std::optional<bool> saved;
    QObject::connect(&stats, &StatisticsWindow::exportEnded, &stats, [&saved](bool s) { saved = s; });
    if (!stats.exportCsv(path))
        return false;
    EXPECT_TRUE(QTest::qWaitFor([&] { return saved.has_value(); }, 60000));
    QObject::disconnect(&stats, &StatisticsWindow::exportEnded, &stats, nullptr);
    return saved.value_or(false);
}

class GuiFixture : public ::testing::Test {
protected:
    void start(const QString &siteAddress)
    {
        Options options = dir.options();
        options.site = siteAddress;
        options.updateHost = QStringLiteral("127.0.0.1:9");
        app = std::make_unique<Velarion>(mainWindow, options, systemClock(), realTime());
        mainWindow.attach(app->first(), *app);
        ASSERT_TRUE(app->start());
        app->updateTimer.stop();
        mainWindow.setDebugWindow(new DebugWindow(mainWindow));
        stats = new StatisticsWindow(mainWindow, *app);
        mainWindow.setStatisticsWindow(stats);
        addWindows();
        mainWindow.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return mainWindow.windowHandle() && mainWindow.windowHandle()->isExposed(); }));
        QApplication::setActiveWindow(&mainWindow);  // shortcuts need an active window; a bare X server gives none
    }
    // Further windows a test wants before the main window shows.
    virtual void addWindows() {}
    // Waits until the history has written what was queued and the statistics window shows what
    // it read.
    void settle()
    {
        QCoro::waitFor(app->history()->flushed());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !stats->refreshing(); }, 20000));
    }

    TempProgramDir dir;
    MainWindow mainWindow;
    std::unique_ptr<Velarion> app;  // destroyed before the windows it talks to
    StatisticsWindow *stats = nullptr;     // owned by the main window
};

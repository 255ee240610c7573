// The operator's windows over a whole engine against the simulated site: the statistics window
// after a run, its CSV export, the Russian error box for a site that is down, the "Age:" label,
// the texts of the tray's notices. With VELARION_SCREENSHOT_DIR set, each test also saves what
// it looked at as a PNG there.

#include "app/debug_window.h"
#include "app/history_texts.h"
#include "app/main_window.h"
#include "app/program.h"
#include "app/show_in_front.h"
#include "app/statistics_window.h"
#include "gui_fixture.h"
#include "demo_site.h"
#include "engine/operator_errors.h"
#include "engine/velarion.h"
#include "history/history_store.h"
#include "full_disk.h"
#include "temp_program_dir.h"

#include <QApplication>
#include <QBarSeries>
#include <QBarSet>
#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QWindow>
#include <QtCore/qtestsupport_core.h>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <utility>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

namespace {

// Searches only the owner's children, so a box parented elsewhere is not found; the first visible
// critical box wins, and nullptr means none is showing.
QMessageBox *openErrorBox(QWidget *owner)
{
    for (QMessageBox *box : owner->findChildren<QMessageBox *>())
        if (box->isVisible() && box->icon() == QMessageBox::Critical)
            return box;
    return nullptr;
}

class GuiOperator : public GuiFixture {
protected:
    // Types the login as the operator does and presses Enter in the code field.
    void logIn()
    {
        mainWindow.profileIdEdit->setText(QStringLiteral("C100200"));
        mainWindow.passwordEdit->setText(QStringLiteral("secret"));
        mainWindow.captchaCodeEdit->setText(QStringLiteral("4711"));
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(mainWindow.captchaCodeEdit, &enter);
        // Pressing Enter in the code field, not a button, is the path under test; waiting for the
        // retrieval task lets callers check the login's full result.
        QCoro::waitFor(app->first().tasks().waitFor(TaskName::retrieval));
    }

};

TEST_F(GuiOperator, StatisticsWindowFollowsARunAndExportsItsAttempts)
{
    demo::DemoSite site(severalOutcomes());
    site.start(0);
    start(QString::fromStdString(site.baseUrl()));
    logIn();
    // The simulated site offers two templates; both are checked so the run can send with either of
    // them.
    ASSERT_EQ(mainWindow.templateChecks->count(), 2);
    for (int line = 0; line < 2; ++line)
        mainWindow.templateChecks->item(line)->setCheckState(Qt::Checked);
    // F9 is sent to a field of the main window, so the shortcut must work from there and open the
    // statistics window.
    QKeyEvent f9(QEvent::KeyPress, Qt::Key_F9, Qt::NoModifier);
    QApplication::sendEvent(mainWindow.profileIdEdit, &f9);
    ASSERT_TRUE(stats->isVisible());
    settle();
    // Before any run, the label gives the empty-history text rather than a summary.
    EXPECT_EQ(stats->lastRunLabel->text(), QStringLiteral("Рассылок ещё не было."));

    app->first().refreshTick();
    mainWindow.startStopButton->click();
    QCoro::waitFor(app->first().tasks().waitFor(TaskName::run));

    // Pass 1: M1001 B sent, M1002 A sent, M1003 refused, M1004 failed, M1005 B sent, M1006 his
    // daily limit, M1007 A sent. Pass 2: M1001 quota B, M1002 quota A; the run ends.
    settle();
    // Today's attempts are read straight from the history, so the table, the chart and the CSV
    // below are all checked against this one list.
    const QList<AttemptRecord> attempts = QCoro::waitFor(app->history()->attempts(app->clock().date(), app->clock().date()));
    // Nine attempts: seven in pass 1 and two quota outcomes in pass 2.
    ASSERT_EQ(attempts.size(), 9);
    ASSERT_EQ(stats->attemptTable->rowCount(), 9);
    // Rows follow attempt order, so row 2 is the third attempt, M1003; column 1 holds the man and
    // column 3 the outcome text.
    EXPECT_EQ(stats->attemptTable->item(2, 1)->text(), QStringLiteral("M1003"));
    EXPECT_EQ(stats->attemptTable->item(2, 3)->text(), outcomeText(Outcome::refused));
    EXPECT_EQ(stats->attemptTable->item(3, 3)->text(), outcomeText(Outcome::failed));
    // A failed attempt carries a tooltip with its reason.
    EXPECT_FALSE(stats->attemptTable->item(3, 3)->toolTip().isEmpty());

    // Row 8 is the last attempt, M1002's quota A in pass 2.
    EXPECT_EQ(stats->attemptTable->item(8, 3)->text(), outcomeText(Outcome::quotaA));
    ASSERT_EQ(stats->templateTable->rowCount(), 2);
    for (int row = 0; row < 2; ++row) {
        // Both templates show the same counts, since pass 1 sent twice in each category and pass 2
        // met each category's quota once.
        EXPECT_EQ(stats->templateTable->item(row, 0)->text(), row == 0 ? QStringLiteral("AT0001") : QStringLiteral("AT0002"));
        EXPECT_EQ(stats->templateTable->item(row, 1)->text(), QStringLiteral("2"));
        EXPECT_EQ(stats->templateTable->item(row, 2)->text(), QStringLiteral("1"));
    }

    const QList<QBarSet *> sets = stats->chartSeries->barSets();
    // Three series, sent, not sent and failed, each with one bar per day; the last index is today.
    ASSERT_EQ(sets.size(), 3);
    for (QBarSet *set : sets)
        ASSERT_EQ(set->count(), StatisticsWindow::chartDays);
    // 4 sent is M1001, M1002, M1005 and M1007; 2 not sent is M1003's refusal and M1006's daily
    // limit; 1 failed is M1004; the two quota outcomes of pass 2 are in none of the three bars.
    EXPECT_EQ(sets[0]->at(StatisticsWindow::chartDays - 1), 4);  // today: sent
    EXPECT_EQ(sets[1]->at(StatisticsWindow::chartDays - 1), 2);  // not sent
    EXPECT_EQ(sets[2]->at(StatisticsWindow::chartDays - 1), 1);  // failed
    // The label ends with the same summary text the tray uses, built from the same counts and the
    // quotas reason.
    EXPECT_TRUE(stats->lastRunLabel->text().endsWith(runSummaryText(RunSummary{4, 2, 1, RunEnd::quotas})))
        << stats->lastRunLabel->text().toStdString();
    saveScreenshot(stats, "statistics-after-run");

    // A man's lookup: every attempt to him, in Russian.
    stats->manEdit->setText(QStringLiteral("M1001"));
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(stats->manEdit, &enter);
    // The lookup answers asynchronously, so the table is polled for up to 20 s until both of
    // M1001's attempts are shown.
    ASSERT_TRUE(QTest::qWaitFor([&] { return stats->manTable->rowCount() == 2; }, 20000));
    // Column 1 of the man table holds the profile that wrote to him.
    EXPECT_EQ(stats->manTable->item(0, 1)->text(), QStringLiteral("C100200"));
    EXPECT_EQ(stats->manTable->item(0, 3)->text(), outcomeText(Outcome::sent));
    EXPECT_EQ(stats->manTable->item(1, 3)->text(), outcomeText(Outcome::quotaB));
    EXPECT_EQ(stats->manStatus->text(), QStringLiteral("Попыток к M1001: 2"));
    saveScreenshot(stats, "statistics-man-lookup");

    const QString csvFile = dir.file(QStringLiteral("export.csv"));
    // The file must match attemptsCsv on the same attempts byte for byte, with outcomes written as
    // the same Russian texts as in the table.
    ASSERT_TRUE(exported(*stats, csvFile));
    QFile csv(csvFile);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    EXPECT_EQ(csv.readAll(), attemptsCsv(attempts, outcomeText));
    EXPECT_EQ(stats->exportStatus->text(), QStringLiteral("Сохранено: export.csv"));
    // The progress bar is shown only while an export runs.
    EXPECT_FALSE(stats->exportProgress->isVisible());

    // A folder that is not there: the operator is told so in Russian.
    EXPECT_FALSE(exported(*stats, dir.file(QStringLiteral("no-such-folder/export.csv"))));
    // The error box for a failed export is parented to the main window, which is where
    // openErrorBox looks.
    QMessageBox *box = openErrorBox(&mainWindow);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), operatorMessage(Action::exportCsv, Failure::folderMissing));
    // The system's reason is logged beside what the operator read.
    EXPECT_TRUE(mainWindow.debugWindow()->debugMemo->toPlainText().contains(
        QStringLiteral("файл CSV не сохранён: папки нет (Cannot write ")));
}

TEST_F(GuiOperator, AnAttemptWhoseAnswerAKillCutOffShowsAsUnknown)
{
    {
        // The copy before was killed while its confirmation was out.
        HistoryStore before(dir.file(QStringLiteral("history.db")), [](const QString &, int) {});
        AttemptRecord a;
        a.at = QDateTime(QDate::currentDate(), QTime(10, 0));
        a.profile = QStringLiteral("C100200");
        a.man = QStringLiteral("M1001");
        a.tplName = QStringLiteral("AT0001");
        a.category = QStringLiteral("A");
        // The attempt is recorded as pending and never given an outcome, as it would be left by a
        // kill while its confirmation was out.
        before.recordPendingAttempt(a);
    }
    demo::DemoSite site(severalOutcomes());
    site.start(0);
    // No login happens, so the statistics window can only show what the earlier store left behind.
    start(QString::fromStdString(site.baseUrl()));
    QKeyEvent f9(QEvent::KeyPress, Qt::Key_F9, Qt::NoModifier);
    QApplication::sendEvent(mainWindow.profileIdEdit, &f9);
    ASSERT_TRUE(stats->isVisible());
    settle();
    const QString unknown = QStringLiteral("неизвестно (программа прервана)");
    ASSERT_EQ(stats->attemptTable->rowCount(), 1);
    EXPECT_EQ(stats->attemptTable->item(0, 1)->text(), QStringLiteral("M1001"));
    EXPECT_EQ(stats->attemptTable->item(0, 3)->text(), unknown);
    // The tooltip repeats the text, since there is no site reason to show.
    EXPECT_EQ(stats->attemptTable->item(0, 3)->toolTip(), unknown);
    saveScreenshot(stats, "statistics-interrupted");

    const QString csvFile = dir.file(QStringLiteral("export.csv"));
    ASSERT_TRUE(exported(*stats, csvFile));
    QFile csv(csvFile);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    // Fields are quoted and separated by semicolons; the pending attempt's outcome is written as
    // the same "unknown" text.
    EXPECT_TRUE(QString::fromUtf8(csv.readAll()).contains(QStringLiteral("\"M1001\";\"AT0001\";\"A\";\"") + unknown + u'"'));
}

// A month of attempts in the history, a few a day.
void recordMonth(Velarion &app)
{
    // Thirty days from today back to 29 days ago, five attempts each (men M2000 to M2004 at 10:00
    // to 10:04), 150 in all, all sent.
    const QDate today = app.clock().date();
    for (int day = 0; day < 30; ++day) {
        for (int i = 0; i < 5; ++i) {
            AttemptRecord a;
            a.at = QDateTime(today.addDays(-day), QTime(10, i));
            a.profile = QStringLiteral("C100200");
            a.man = QStringLiteral("M%1").arg(2000 + i);
            a.tplName = QStringLiteral("AT0001");
            a.outcome = Outcome::sent;
            app.history()->recordAttempt(a);
        }
    }
}

TEST_F(GuiOperator, ACancelledExportLeavesNoFileAndTheWindowGoesOn)
{
    start(deadSite);
    recordMonth(*app);
    showInFront(*stats);
    settle();
    // From 29 days ago up to today is 30 days, the ofDays the progress signal is expected to
    // report.
    stats->exportFrom->setDate(app->clock().date().addDays(-29));
    const QString csvFile = dir.file(QStringLiteral("month.csv"));
    // Cancelled once a few days are written, as the operator sees it then.
    QObject::connect(stats, &StatisticsWindow::exportProgressed, stats, [this](int days, int ofDays) {
        if (days != 3)
            return;
        EXPECT_EQ(ofDays, 30);
        EXPECT_TRUE(stats->exportProgress->isVisible());
        EXPECT_TRUE(stats->cancelExportButton->isVisible());
        // The export button stays disabled while an export runs, so a second export cannot start.
        EXPECT_FALSE(stats->exportButton->isEnabled());
        saveScreenshot(stats, "statistics-export-in-progress");
        stats->cancelExportButton->click();
    });
    EXPECT_FALSE(exported(*stats, csvFile));
    EXPECT_FALSE(QFile::exists(csvFile));
    // No file starting with "month" remains, so a cancelled export leaves neither the file nor a
    // partial copy of it.
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("month*")}, QDir::Files), QStringList{});
    EXPECT_EQ(stats->exportStatus->text(), QStringLiteral("Сохранение отменено."));
    EXPECT_FALSE(stats->exportProgress->isVisible());
    // A cancel is not an error, so no critical box appears.
    EXPECT_EQ(openErrorBox(&mainWindow), nullptr);
}

// The window's readings, its export and a man's lookup are its tasks: closing the window leaves
// none running, and destroying it with them out ends each of them without touching it.
TEST_F(GuiOperator, ClosingTheStatisticsWindowDuringItsReadingsLeavesNoTaskRunning)
{
    start(deadSite);
    recordMonth(*app);
    stats->exportFrom->setDate(app->clock().date().addDays(-29));
    const QString csvFile = dir.file(QStringLiteral("month.csv"));
    // The names under which the window's tasks report themselves as running.
    const QStringList all{QStringLiteral("reading"), QStringLiteral("man"), QStringLiteral("export")};
    auto startAll = [&] {
        showInFront(*stats);  // its reading starts
        stats->manEdit->setText(QStringLiteral("M2000"));
        stats->lookUpMan();
        // The export has to start here so that all three tasks are out at once.
        ASSERT_TRUE(stats->exportCsv(csvFile));
        QStringList running = stats->tasks().runningTasks();
        running.sort();
        QStringList expected = all;
        expected.sort();
        // All three are running at once, because each is still waiting for the history to answer.
        ASSERT_EQ(running, expected);  // each waits for the history's answer
    };

    startAll();
    stats->close();
    // Closing must end all three within 20 s; the window is then hidden, not destroyed.
    EXPECT_TRUE(QTest::qWaitFor([&] { return stats->tasks().runningTasks().isEmpty(); }, 20000));
    EXPECT_FALSE(stats->isVisible());
    settle();

    startAll();
    // QPointer turns null when the runner is deleted, so the test can watch it outlive the window
    // and then go.
    const QPointer<TaskRunner> runner(&stats->tasks().runner());
    // The main window is told first, so it is not left holding the window deleted on the next
    // line.
    mainWindow.setStatisticsWindow(nullptr);
    // Resetting the fixture's pointer keeps later fixture code from touching the deleted window.
    delete std::exchange(stats, nullptr);
    ASSERT_FALSE(runner.isNull());  // its tasks still wait for their answers
    // Each ends at its next step; the runner goes with the last of them.
    EXPECT_TRUE(QTest::qWaitFor([&] { return runner.isNull(); }, 20000));
    // The history is flushed before the folder is listed, so the count of files is final.
    QCoro::waitFor(app->history()->flushed());
    // The export was cancelled with it: the file saved before is all there is.
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("month*")}, QDir::Files), QStringList{QStringLiteral("month.csv")});
}

TEST_F(GuiOperator, AnExportOntoAFullDiskLeavesNoFileAndSaysSo)
{
    SmallTmpfs disk;
    // A small tmpfs is needed to fill a disk on purpose; where it cannot be mounted, the test is
    // skipped rather than failed.
    if (!disk.isMounted())
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << disk.whyNotMounted().toStdString();
    start(deadSite);
    recordMonth(*app);
    showInFront(*stats);
    settle();
    stats->exportFrom->setDate(app->clock().date().addDays(-29));
    // The disk is filled only after the fixture and the history are set up, so only the export
    // meets the full disk.
    disk.fill();
    EXPECT_FALSE(exported(*stats, disk.path() + QStringLiteral("month.csv")));
    // Only the filler file remains, so a write that fails on a full disk leaves no partial CSV.
    EXPECT_EQ(QDir(disk.path()).entryList(QDir::Files), QStringList{QStringLiteral("filler")});
    EXPECT_EQ(stats->exportStatus->text(), QStringLiteral("Файл не сохранён."));
    QMessageBox *box = openErrorBox(&mainWindow);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), operatorMessage(Action::exportCsv, Failure::diskFull));
}

TEST_F(GuiOperator, AWrongCodeStaysInViewAboveTheLink)
{
    demo::DemoSite site(severalOutcomes());
    site.start(0);
    start(QString::fromStdString(site.baseUrl()));
    mainWindow.profileIdEdit->setText(QStringLiteral("C100200"));
    // Typing the profile id fetches a captcha; this waits up to 10 s for it before the code is
    // entered.
    ASSERT_TRUE(QCoro::waitFor(qCoro(&app->first(), &ProfileSession::captchaShown, std::chrono::seconds(10))).has_value());
    mainWindow.passwordEdit->setText(QStringLiteral("secret"));
    // 1234 is a wrong code here; logIn's 4711 is the accepted one.
    mainWindow.captchaCodeEdit->setText(QStringLiteral("1234"));
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(mainWindow.captchaCodeEdit, &enter);
    QCoro::waitFor(app->first().tasks().waitFor(TaskName::retrieval));
    EXPECT_EQ(mainWindow.StatusPanel->text(), QStringLiteral("каптчу получили"));
    EXPECT_TRUE(mainWindow.loginNotice->isVisible());
    EXPECT_EQ(mainWindow.loginNotice->text(), app->first().loginProblem());
    EXPECT_TRUE(mainWindow.loginNotice->text().startsWith(QStringLiteral("Неверный код с картинки.")));
    // The wrong code is cleared so the operator can type a new one straight away.
    EXPECT_TRUE(mainWindow.captchaCodeEdit->text().isEmpty());
    saveScreenshot(&mainWindow, "wrong-code");

    mainWindow.captchaCodeEdit->setText(QStringLiteral("4711"));
    QApplication::sendEvent(mainWindow.captchaCodeEdit, &enter);
    QCoro::waitFor(app->first().tasks().waitFor(TaskName::retrieval));
    // A correct code hides the notice again.
    EXPECT_FALSE(mainWindow.loginNotice->isVisible());
}

// A 1366 x 768 screen holds the statistics window with its title bar above a taskbar.
TEST_F(GuiOperator, StatisticsWindowFitsASmallLaptopScreen)
{
    start(deadSite);
    showInFront(*stats);
    QCoreApplication::sendPostedEvents();
    // 768 - 40 - 32 = 696 pixels of height are left for the window once the title bar and taskbar
    // are taken away.
    const QSize room(1366, 768 - 40 - 32);
    EXPECT_LE(stats->width(), room.width());
    EXPECT_LE(stats->height(), room.height());
    EXPECT_LE(stats->minimumHeight(), room.height());
    // The window must also not be squeezed below its own minimum size hint.
    EXPECT_GE(stats->width(), stats->minimumSizeHint().width());
    EXPECT_GE(stats->height(), stats->minimumSizeHint().height());
    saveScreenshot(stats, "statistics-window");
}

// Qt's own dialogs speak Russian: the file dialog the CSV export opens.
TEST_F(GuiOperator, FileDialogsAreRussian)
{
    start(deadSite);
    ASSERT_TRUE(installQtRussian());
    auto *dialog = new QFileDialog(stats, QStringLiteral("Сохранить попытки в CSV"), dir.path(), QStringLiteral("CSV (*.csv)"));
    // The dialog deletes itself when it is closed on the last line of this test.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // A non-native dialog is made of Qt widgets, so its button box can be found and its Russian
    // text read.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->show();
    auto *buttons = dialog->findChild<QDialogButtonBox *>();
    ASSERT_NE(buttons, nullptr);
    EXPECT_EQ(buttons->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Отмена"));
    saveScreenshot(dialog, "file-dialog-russian");
    dialog->close();
}

TEST_F(GuiOperator, ASiteThatIsDownGivesARussianErrorBox)
{
    start(deadSite);
    logIn();
    QMessageBox *box = openErrorBox(&mainWindow);
    ASSERT_NE(box, nullptr);
    // A dead site refuses the login's connection, and the box shows the Russian message for that
    // case.
    EXPECT_EQ(box->text(), operatorMessage(Action::retrieval, Failure::connectionRefused));
    // The log keeps the failed login path and the system's reason after it.
    EXPECT_TRUE(mainWindow.debugWindow()->debugMemo->toPlainText().contains(QStringLiteral("/lady/login.php failed: ")));
    saveScreenshot(box, "error-site-down");
}

TEST_F(GuiOperator, AgeLabelGrowsWithItsBoldTextWhenTheRangeIsInverted)
{
    start(deadSite);
    for (const bool inverted : {true, false}) {
        SCOPED_TRACE(inverted);
        // An age range from index 30 to index 10 is inverted; 0 to 81 is a normal range.
        mainWindow.setAgeFromIndex(inverted ? 30 : 0);
        mainWindow.setAgeToIndex(inverted ? 10 : 81);
        // The label is checked after a refresh tick, which is where its font and size are set.
        app->first().refreshTick();
        EXPECT_EQ(mainWindow.ageLabel->font().bold(), inverted);
        // The label must be at least as wide as its text, bold or not, and must stay at its fixed
        // place.
        EXPECT_GE(mainWindow.ageLabel->width(), mainWindow.ageLabel->sizeHint().width());
        EXPECT_EQ(mainWindow.ageLabel->pos(), QPoint(35, 95));
        if (inverted)
            saveScreenshot(mainWindow.loginPanel, "age-label-inverted");
    }
}

TEST(TrayTexts, RunSummaryNamesCountsAndReason)
{
    EXPECT_EQ(runSummaryText(RunSummary{3, 4, 2, RunEnd::quotas}),
              QStringLiteral("Рассылка завершена: отправлено 3, не отправлено 4, ошибок 2. Причина: квоты выбранных "
                             "шаблонов исчерпаны."));
    // Each listed end reason must have its own text and never show its raw key.
    for (const QString &reason : {RunEnd::stop, RunEnd::profileMaximum, RunEnd::quotas, RunEnd::noMen, RunEnd::closed,
                                  RunEnd::error, RunEnd::sessionLost})
        EXPECT_NE(endReasonText(reason), reason);
    // The same holds for each listed outcome, including pending and interrupted.
    for (const QString &outcome : {Outcome::sent, Outcome::manDailyLimit, Outcome::profileMaximum, Outcome::quotaA,
                                   Outcome::quotaB, Outcome::alreadySent, Outcome::refused, Outcome::unknownAnswer,
                                   Outcome::failed, Outcome::templateError, Outcome::pending, Outcome::interrupted})
        EXPECT_NE(outcomeText(outcome), outcome);
}

} // namespace

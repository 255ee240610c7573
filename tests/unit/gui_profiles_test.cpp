// The profiles list and the further profiles' windows over a whole engine: the rows and their
// state texts, adding (refused IDs shown in a box), removing (never the first profile), the
// stored profiles opened at start, the keys of every profile's window, and the statistics
// window narrowed to one profile. With VELARION_SCREENSHOT_DIR set, the list and the statistics
// window are also saved as PNGs there.

#include "app/debug_window.h"
#include "app/history_texts.h"
#include "app/main_window.h"
#include "app/pace_dialog.h"
#include "app/profiles_window.h"
#include "app/program.h"
#include "app/show_in_front.h"
#include "app/statistics_window.h"
#include "full_disk.h"
#include "gui_fixture.h"
#include "core/codepage.h"
#include "core/profile_id.h"
#include "demo_site.h"
#include "engine/velarion.h"
#include "storage/activity_log.h"
#include "history/history_store.h"
#include "storage/secret_store.h"
#include "storage/settings.h"
#include "profile_ids.h"
#include "temp_program_dir.h"
#include "test_files.h"

#include <QApplication>
#include <QBarSeries>
#include <QBarSet>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QFile>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSpinBox>
#include <QTimeEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QWindow>
#include <QtCore/qtestsupport_core.h>
#include <gtest/gtest.h>
#include <memory>
#include <qcoro/qcorotask.h>

namespace {

// Gives the first visible child of type Box with the given object name, or null. Skipping hidden
// children means a box left over from an earlier step, once closed, is never taken for the current
// one.
template<typename Box>
Box *openBox(QWidget *owner, const QString &name)
{
    for (Box *box : owner->findChildren<Box *>(name))
        if (box->isVisible())
            return box;
    return nullptr;
}

// Adds a profiles window to the fixture's main window. That window is set on the main window,
// which owns it.
class GuiProfiles : public GuiFixture {
protected:
    void addWindows() override
    {
        profiles = new ProfilesWindow(mainWindow, *app);
        mainWindow.setProfilesWindow(profiles);
    }

    // Sends only a key press, with no release, through sendEvent. The target's handler has
    // therefore finished when this returns.
    void pressKey(QWidget *target, Qt::Key key)
    {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(target, &press);
    }

    // A cell that was never filled has no item and reads as an empty string, so expected rows can
    // use "" for empty columns.
    QString cellText(int row, ProfilesWindow::Column column) const
    {
        const QTableWidgetItem *item = profiles->table->item(row, column);
        return item ? item->text() : QString();
    }

    // The pace dialog of the list's row, opened with its button; null when none opened.
    PaceDialog *openPaceDialog(int row)
    {
        // The dialog is looked up by the object name "PaceFrm" among the profiles window's
        // children. The result is null when the button opened nothing or named it otherwise.
        showInFront(*profiles);
        profiles->table->selectRow(row);
        profiles->paceButton->click();
        return profiles->findChild<PaceDialog *>(QStringLiteral("PaceFrm"));
    }

    // Types the ID into the add dialog and confirms it, as the operator does.
    void addThroughDialog(const QString &id)
    {
        profiles->addButton->click();
        // The click has to return with the dialog already shown rather than block inside it,
        // because the dialog is found by its visibility and then filled.
        auto *dialog = openBox<QInputDialog>(profiles, QStringLiteral("addDialog"));
        ASSERT_NE(dialog, nullptr);
        dialog->setTextValue(id);
        dialog->accept();
    }

    void waitForStatus(ProfileSession &session, ProfileStatus status)
    {
        // Polls for up to 20 seconds; on timeout the message names the status the session was left
        // in.
        ASSERT_TRUE(QTest::qWaitFor([&] { return session.status() == status; }, 20000))
            << profileStatusName(session.status()).toStdString();
    }

    // Logs the profile in through its window, ticks every template and runs until the run ends.
    void runToItsEnd(MainWindow &frm)
    {
        ProfileSession &session = *frm.session();
        // The profile must first reach the captcha state before a code can be typed into its
        // window.
        waitForStatus(session, ProfileStatus::captcha);
        frm.passwordEdit->setText(QStringLiteral("secret"));
        // 4711 is the code the demo site accepts; the wrong-code step elsewhere uses 0000.
        frm.captchaCodeEdit->setText(QStringLiteral("4711"));
        pressKey(frm.captchaCodeEdit, Qt::Key_Return);
        // Waits for the retrieval task that follows the login, so the templates are listed before
        // they are ticked.
        QCoro::waitFor(session.tasks().waitFor(TaskName::retrieval));
        ASSERT_EQ(session.status(), ProfileStatus::loggedIn);
        for (int line = 0; line < frm.templateChecks->count(); ++line)
            frm.templateChecks->item(line)->setCheckState(Qt::Checked);
        // refreshTick is called after the ticks are set and before Start is clicked.
        session.refreshTick();
        frm.startStopButton->click();
        // Waits for the whole run task, so the profile is logged out with a run end when this
        // returns.
        QCoro::waitFor(session.tasks().waitFor(TaskName::run));
        session.captchaTimer.stop();  // the operator has not come back for a new login yet
    }

    // Records one attempt at 10:00 on the clock's date minus daysAgo, always with the same man and
    // category. Only the profile, outcome and template vary, so the statistics can be counted from
    // the calls; for example, daysAgo 1 falls on yesterday.
    void record(const QString &profile, const QString &outcome, const QString &tpl, int daysAgo = 0)
    {
        AttemptRecord a;
        a.at = QDateTime(app->clock().date().addDays(-daysAgo), QTime(10, 0));
        a.profile = profile;
        a.man = QStringLiteral("M1001");
        a.tplName = tpl;
        a.category = QStringLiteral("A");
        a.outcome = outcome;
        app->history()->recordAttempt(a);
    }

    ProfilesWindow *profiles = nullptr;  // owned by the main window
};

TEST(ProfilesTexts, StatesAndRunEndsInRussian)
{
    // Each of the four statuses has a fixed Russian text in the list's state column.
    const std::pair<ProfileStatus, const char *> states[] = {{ProfileStatus::loggedOut, "не в сети"},
                                                             {ProfileStatus::captcha, "ждёт код с картинки"},
                                                             {ProfileStatus::loggedIn, "в сети"},
                                                             {ProfileStatus::mailing, "рассылка"}};
    for (const auto &[status, text] : states)
        EXPECT_EQ(ProfilesWindow::statusText(status), QString::fromUtf8(text));
    // Each run end maps to its own text. The empty QString, for a profile with no finished run,
    // maps to an empty cell.
    const std::pair<QString, const char *> ends[] = {
        {RunEnd::quotas, "квоты исчерпаны"},        {RunEnd::profileMaximum, "максимум анкеты"},
        {RunEnd::stop, "остановлена"},              {RunEnd::noMen, "нет мужчин онлайн"},
        {RunEnd::closed, "программа закрыта"},      {RunEnd::error, "ошибка"},
        {RunEnd::dailyCap, "дневной лимит"},        {RunEnd::interrupted, "программа прервана"},
        {RunEnd::schedule, "по расписанию"},        {RunEnd::sessionLost, "сеанс завершён сайтом"},
        {QString(), ""}};
    for (const auto &[end, text] : ends)
        EXPECT_EQ(ProfilesWindow::lastRunText(end), QString::fromUtf8(text)) << end.toStdString();
}

TEST_F(GuiProfiles, ListShowsEveryProfileWithItsStateTodaysCountsAndWhatStoppedItsRun)
{
    demo::DemoSite site(severalOutcomes("C100202"));
    site.start(0);
    start(QString::fromStdString(site.baseUrl()));
    // F8 from the main window shows the profiles list.
    pressKey(mainWindow.profileIdEdit, Qt::Key_F8);
    ASSERT_TRUE(profiles->isVisible());
    ASSERT_EQ(profiles->table->rowCount(), 1);
    // Before any ID is typed, the first profile's row shows the firstWithoutId placeholder instead
    // of an ID.
    EXPECT_EQ(cellText(0, ProfilesWindow::idColumn), ProfilesWindow::firstWithoutId);
    EXPECT_EQ(cellText(0, ProfilesWindow::stateColumn), QStringLiteral("не в сети"));

    // Both further profiles are opened without their windows shown. C100201 is left waiting for a
    // code, while C100202 is run to its end.
    MainWindow &waiting = profiles->openProfile(QStringLiteral("C100201"));
    MainWindow &finished = profiles->openProfile(QStringLiteral("C100202"));
    EXPECT_FALSE(waiting.isVisible());  // until the operator opens it
    EXPECT_TRUE(waiting.windowTitle().endsWith(QStringLiteral(" — C100201")));
    EXPECT_TRUE(waiting.windowTitle().startsWith(mainWindow.windowTitle()));
    EXPECT_TRUE(waiting.profileIdEdit->isReadOnly());
    waitForStatus(*waiting.session(), ProfileStatus::captcha);
    runToItsEnd(finished);
    mainWindow.profileIdEdit->setText(QStringLiteral("C100200"));
    waitForStatus(app->first(), ProfileStatus::captcha);
    app->first().state.mailingActive = true;  // the first profile's run as the list reads it
    // History is flushed before the refresh, so that today's counts include the finished run's
    // attempts; the table is read only once the totals are no longer being read.
    QCoro::waitFor(app->history()->flushed());
    profiles->refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !profiles->readingTotals(); }, 20000));

    ASSERT_EQ(profiles->table->rowCount(), 3);
    // The columns are ID, state, the two counts for today and the last run end. Only C100202,
    // which finished a run, has counts and an end; the first profile shows its hand-set mailing
    // flag as the mailing state.
    const QStringList expected[] = {{"C100200", "рассылка", "0", "0", ""},
                                    {"C100201", "ждёт код с картинки", "0", "0", ""},
                                    {"C100202", "не в сети", "4", "2", "квоты исчерпаны"}};
    for (int row = 0; row < 3; ++row) {
        QStringList cells;
        for (int column = 0; column < 5; ++column)
            cells << cellText(row, ProfilesWindow::Column(column));
        EXPECT_EQ(cells, expected[row]) << row;
    }
    profiles->table->selectRow(1);
    saveScreenshot(profiles, "profiles-list");
    saveScreenshot(&waiting, "profile-window-waiting-for-code");
    // The mailing flag that was set by hand is cleared again before the fixture ends.
    app->first().state.mailingActive = false;
}

TEST_F(GuiProfiles, AddingRefusesAMalformedOrOpenIdWithTheReasonInABox)
{
    start(deadSite);
    showInFront(*profiles);
    // With the main window's ID typed in, C100200 counts as an open profile for the refusal below.
    mainWindow.profileIdEdit->setText(QStringLiteral("C100200"));
    addThroughDialog(QStringLiteral("C100201"));
    ASSERT_NE(app->profile(QStringLiteral("C100201")), nullptr);
    EXPECT_EQ(openBox<QMessageBox>(profiles, QStringLiteral("refusal")), nullptr);
    // A successful add is also written to the stored list.
    EXPECT_EQ(app->storedProfiles(), QStringList{QStringLiteral("C100201")});

    // The refusals are an ID already open in a further window, the main window's own ID, and every
    // malformed ID with its own refusal text after the common prefix.
    std::vector<std::pair<QString, QString>> refused = {
        {QStringLiteral("C100201"), QStringLiteral("уже открыта")},
        {QStringLiteral("C100200"), QStringLiteral("уже открыта")},  // the main window's profile
    };
    for (const ProfileIdCase &c : malformedProfileIds())
        refused.emplace_back(c.id, QStringLiteral("Анкета не добавлена: ") + profileIdRefusal(c.id));
    for (const auto &[id, reason] : refused) {
        SCOPED_TRACE(id.toStdString());
        addThroughDialog(id);
        auto *box = openBox<QMessageBox>(profiles, QStringLiteral("refusal"));
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->text().contains(reason)) << box->text().toStdString();
        box->button(QMessageBox::Ok)->click();
        // Every refusal leaves the two open profiles, the first and C100201, and nothing more.
        EXPECT_EQ(app->profiles().size(), 2);
    }
    EXPECT_EQ(app->storedProfiles(), QStringList{QStringLiteral("C100201")});
    // Exactly one further-profile section is in the settings file, so no refused ID leaves a
    // section behind.
    for (const QByteArray &line : readFile(app->settings().path()).split('\n')) {
        if (line.startsWith("[GIRL.")) {
            EXPECT_EQ(line.trimmed(), "[GIRL.C100201]");
        }
    }
}

// The Cyrillic с looks like the C on screen and sits on the same key: typed, it is the C.
TEST_F(GuiProfiles, AddingTakesALookAlikeOfTheCForTheC)
{
    start(deadSite);
    showInFront(*profiles);
    mainWindow.profileIdEdit->setText(QStringLiteral("C100200"));
    profiles->addButton->click();
    auto *dialog = openBox<QInputDialog>(profiles, QStringLiteral("addDialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->labelText().contains(QStringLiteral("латинская буква C")));
    // The ID starts with the Cyrillic с and ends with a space. It is expected to be taken as
    // C100201, with the letter swapped and the space dropped.
    dialog->setTextValue(QStringLiteral("\u0441100201 "));
    saveScreenshot(dialog, "add-profile-dialog");
    dialog->accept();
    EXPECT_EQ(openBox<QMessageBox>(profiles, QStringLiteral("refusal")), nullptr);
    EXPECT_NE(app->profile(QStringLiteral("C100201")), nullptr);
    EXPECT_EQ(app->storedProfiles(), QStringList{QStringLiteral("C100201")});
}

TEST_F(GuiProfiles, RemovingIsRefusedForTheFirstProfileAndForgetsAFurtherOne)
{
    start(deadSite);
    showInFront(*profiles);
    // QPointer becomes null when its object is deleted, which is how the removal below is
    // observed.
    QPointer<MainWindow> further = &profiles->openProfile(QStringLiteral("C100201"));
    QPointer<DebugWindow> furtherDebug = further->debugWindow();
    ASSERT_EQ(profiles->table->rowCount(), 2);

    profiles->table->selectRow(0);
    EXPECT_TRUE(profiles->openButton->isEnabled());
    // The first profile's row allows opening but never removal.
    EXPECT_FALSE(profiles->removeButton->isEnabled());
    // Calling the removal question directly for row 0 still asks nothing, so the refusal does not
    // rest on the button alone.
    profiles->askToRemoveSelected();
    EXPECT_EQ(openBox<QMessageBox>(profiles, QStringLiteral("removeQuestion")), nullptr);

    profiles->table->selectRow(1);
    ASSERT_TRUE(profiles->removeButton->isEnabled());
    profiles->removeButton->click();
    auto *question = openBox<QMessageBox>(profiles, QStringLiteral("removeQuestion"));
    ASSERT_NE(question, nullptr);
    // No keeps the profile open.
    question->button(QMessageBox::No)->click();
    EXPECT_NE(app->profile(QStringLiteral("C100201")), nullptr);

    profiles->removeButton->click();
    question = openBox<QMessageBox>(profiles, QStringLiteral("removeQuestion"));
    ASSERT_NE(question, nullptr);
    question->button(QMessageBox::Yes)->click();
    // Yes deletes both the further window and its debug window. qWaitFor polls until both pointers
    // are null.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !further && !furtherDebug; }));
    EXPECT_EQ(app->profile(QStringLiteral("C100201")), nullptr);
    EXPECT_TRUE(app->storedProfiles().isEmpty());
    EXPECT_EQ(profiles->table->rowCount(), 1);
}

// What a machine whose session has no keyring answers.
class NoKeyring : public SecretStore {
public:
    QCoro::Task<SecretAnswer> read(QString) override { co_return none(); }
    QCoro::Task<SecretAnswer> store(QString, QString) override { co_return none(); }
    QCoro::Task<SecretAnswer> remove(QString) override { co_return none(); }

private:
    static SecretAnswer none() { return {SecretAnswer::Outcome::noKeyring, {}, QStringLiteral("no keyring here")}; }
};

TEST_F(GuiProfiles, KeepingThePasswordsInAMissingKeyringIsRefusedInABoxAndTheBoxStaysUnticked)
{
    start(deadSite);
    app->useSecretStore(std::make_unique<NoKeyring>());
    showInFront(*profiles);
    ASSERT_FALSE(profiles->keyringBox->isChecked());
    profiles->keyringBox->click();
    QMessageBox *refusal = nullptr;
    // The refusal appears only after the coroutine answers, so it is polled for. The lambda
    // assigns the found box to refusal as a side effect.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (refusal = openBox<QMessageBox>(profiles, QStringLiteral("refusal"))); }));
    EXPECT_EQ(refusal->text(), QStringLiteral("Хранилище паролей системы недоступно: пароли анкет остались в файле настроек."));
    // The box is unticked again and stays enabled so the operator can try later; the program's
    // setting is unchanged.
    EXPECT_FALSE(profiles->keyringBox->isChecked());
    EXPECT_TRUE(profiles->keyringBox->isEnabled());
    EXPECT_FALSE(app->profilePasswordsInKeyring());
    saveScreenshot(refusal, "profiles-keyring-refused");
}

TEST_F(GuiProfiles, RememberingTicksIsASettingOfTheSelectedProfile)
{
    start(deadSite);
    showInFront(*profiles);
    profiles->openProfile(QStringLiteral("C100201"));
    // With no row selected, the box cannot be used.
    EXPECT_FALSE(profiles->rememberTicksBox->isEnabled());

    // On by default for a further profile, off for the first one.
    profiles->table->selectRow(1);
    ASSERT_TRUE(profiles->rememberTicksBox->isEnabled());
    EXPECT_TRUE(profiles->rememberTicksBox->isChecked());
    // The box shows and changes the selected profile's setting: selecting a row reloads its value
    // rather than keeping the last click.
    profiles->rememberTicksBox->click();
    EXPECT_FALSE(app->profile(QStringLiteral("C100201"))->remembersTicks());
    profiles->table->selectRow(0);
    EXPECT_FALSE(profiles->rememberTicksBox->isChecked());
    profiles->rememberTicksBox->click();
    EXPECT_TRUE(app->first().remembersTicks());

    profiles->table->selectRow(1);
    EXPECT_FALSE(profiles->rememberTicksBox->isChecked());
    profiles->table->selectRow(0);
    EXPECT_TRUE(profiles->rememberTicksBox->isChecked());
    Settings settings(app->settings().path());
    // The first profile's setting sits in the GIRL section and a further profile's in GIRL.<id>,
    // written as "0" or "1".
    EXPECT_EQ(settings.readSetting(QStringLiteral("GIRL.C100201"), QStringLiteral("rememberTicked")), QStringLiteral("0"));
    EXPECT_EQ(settings.readSetting(QStringLiteral("GIRL"), QStringLiteral("rememberTicked")), QStringLiteral("1"));
}

TEST_F(GuiProfiles, PaceAndChoiceOfMenAreSetForTheSelectedProfile)
{
    start(deadSite);
    showInFront(*profiles);
    profiles->openProfile(QStringLiteral("C100201"));
    profiles->table->selectRow(1);
    EXPECT_FALSE(profiles->pauseButton->isEnabled());  // no run to pause
    profiles->paceButton->click();
    auto *dialog = profiles->findChild<PaceDialog *>(QStringLiteral("PaceFrm"));
    ASSERT_NE(dialog, nullptr);
    // Minimum 5 and maximum 2 are given the wrong way round, and are saved as 2 and 5.
    dialog->paceMin->setValue(5);
    dialog->paceMax->setValue(2);
    dialog->passPause->setValue(30);
    dialog->dailyCapOn->setChecked(true);
    dialog->dailyCap->setValue(150);
    dialog->skipAnswered->setChecked(true);
    dialog->windowOn->setChecked(true);
    dialog->windowText->setText(QStringLiteral("Пн-Пт 10:30-14:00 16:00-21:00"));
    dialog->manIdEdit->setText(QStringLiteral("M1002"));
    // The returnPressed signal is emitted directly to add M1002 to the blocked list without a key
    // event.
    dialog->manIdEdit->returnPressed();
    saveScreenshot(dialog, "pace-dialog");
    ASSERT_TRUE(dialog->save());

    ProfileSession &further = *app->profile(QStringLiteral("C100201"));
    const Pace pace = further.settings().pace();
    EXPECT_EQ(pace.pauseMinSeconds, 2);
    EXPECT_EQ(pace.pauseMaxSeconds, 5);
    EXPECT_EQ(pace.passPauseSeconds, 30);
    EXPECT_TRUE(pace.skipAnswered);
    EXPECT_EQ(further.settings().dailyCap(), 150);
    EXPECT_EQ(dailyWindowText(further.dailyWindow()), QStringLiteral("Пн-Пт 10:30-14:00 16:00-21:00"));
    EXPECT_EQ(further.settings().blockedMen().ids, QStringList(QStringLiteral("M1002")));
    // The main window's profile keeps the plain run.
    EXPECT_EQ(app->first().settings().pace().pauseMaxSeconds, 0);
    EXPECT_FALSE(app->first().settings().dailyCap().has_value());
}

TEST_F(GuiProfiles, ThePaceDialogTellsOfAWindowAcrossMidnightAndRefusesAWrongOneSavingNothing)
{
    start(deadSite);
    PaceDialog *dialog = openPaceDialog(0);
    ASSERT_NE(dialog, nullptr);
    dialog->windowOn->setChecked(true);
    EXPECT_TRUE(dialog->windowNote->text().contains(QStringLiteral("например")));
    // 23:00-01:00 is accepted with the note on crossing midnight, and it is saved with its stop at
    // 01:00.
    dialog->windowText->setText(QStringLiteral("23:00-01:00"));
    EXPECT_EQ(dialog->windowNote->text(), QStringLiteral("Промежуток через полночь кончается на следующий день."));
    saveScreenshot(dialog, "pace-window-across-midnight");
    ASSERT_TRUE(dialog->save());
    EXPECT_EQ(app->first().dailyWindow().ranges.value(0).stop, QTime(1, 0));

    dialog->paceMax->setValue(7);
    // An unknown day name makes the note start with the error, and the save is refused.
    dialog->windowText->setText(QStringLiteral("Пн-Пх 10:00-14:00"));
    EXPECT_TRUE(dialog->windowNote->text().startsWith(QStringLiteral("Неверно: неизвестный день недели \"Пх\"")))
        << dialog->windowNote->text().toStdString();
    saveScreenshot(dialog, "pace-window-wrong");
    EXPECT_FALSE(dialog->save());
    EXPECT_EQ(app->first().dailyWindow().ranges.value(0).stop, QTime(1, 0));
    // The maximum of 7, set in the same dialog before the failed save, was not written either: a
    // refused save writes nothing.
    EXPECT_EQ(app->first().settings().pace().pauseMaxSeconds, 0);  // nothing of the dialog was written
}

TEST_F(GuiProfiles, ThePaceDialogTakesAListWholeNamesWhatIsNoIdAndSaysTrulyWhetherItSaved)
{
    start(deadSite);
    profiles->openProfile(QStringLiteral("C100201"));
    PaceDialog *dialog = openPaceDialog(1);
    ASSERT_NE(dialog, nullptr);
    const auto listed = [dialog] {
        QStringList ids;
        for (int i = 0; i < dialog->blockedList->count(); ++i)
            ids << dialog->blockedList->item(i)->text();
        return ids;
    };

    // Typed or pasted, with commas, spaces or lines between: every ID is taken, each once.
    const std::pair<const char *, QStringList> typed[] = {
        {"M1003, M1004", {QStringLiteral("M1003"), QStringLiteral("M1004")}},
        {"M1005\nM1006\r\nM1004", {QStringLiteral("M1005"), QStringLiteral("M1006")}},
        {"  M1007\tM1008 ;M1009 ", {QStringLiteral("M1007"), QStringLiteral("M1008"), QStringLiteral("M1009")}},
    };
    QStringList expected;
    for (const auto &[text, ids] : typed) {
        dialog->manIdEdit->setText(QString::fromUtf8(text));
        dialog->manIdEdit->returnPressed();
        expected << ids;
        EXPECT_EQ(listed(), expected) << text;
        EXPECT_TRUE(dialog->manIdEdit->text().isEmpty()) << text;
        EXPECT_TRUE(dialog->blockNotice->isHidden()) << text;
    }
    // What is no man's ID is named and stays in the field to be mended; the rest is taken.
    dialog->manIdEdit->setText(QStringLiteral("M1010, Иван, x@y"));
    dialog->manIdEdit->returnPressed();
    expected << QStringLiteral("M1010");
    EXPECT_EQ(listed(), expected);
    EXPECT_EQ(dialog->manIdEdit->text(), QStringLiteral("Иван, x@y"));
    EXPECT_FALSE(dialog->blockNotice->isHidden());
    EXPECT_EQ(dialog->blockNotice->text(), PaceDialog::refusedIdsText({QStringLiteral("Иван"), QStringLiteral("x@y")}));
    EXPECT_TRUE(dialog->blockNotice->text().contains(QStringLiteral("\"Иван\", \"x@y\"")));
    saveScreenshot(dialog, "pace-dialog-refused-ids");

    ProfileSession &further = *app->profile(QStringLiteral("C100201"));
    // A file that cannot be written: nothing saved, and the box says so with the reason.
    dialog->paceMin->setValue(7);
    {
        // While noRoom is in scope, a file size limit of 1 is applied, so writing the settings
        // fails; the limit is lifted when the block ends.
        FileSizeLimit noRoom(1);
        ASSERT_TRUE(noRoom.isApplied());
        EXPECT_FALSE(dialog->save());
    }
    // The failed save's text names the reason after its fixed start, and the same text appears in
    // a message box.
    EXPECT_TRUE(dialog->lastSaveText().startsWith(QStringLiteral("Настройки не сохранены: файл недоступен для записи (")))
        << dialog->lastSaveText().toStdString();
    auto *box = openBox<QMessageBox>(dialog, QStringLiteral("saveFailedBox"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), dialog->lastSaveText());
    box->close();
    // Neither the pace nor the blocked list reached the profile's settings, and the list's notice
    // stays hidden.
    EXPECT_EQ(further.settings().pace().pauseMinSeconds, 0);
    EXPECT_TRUE(further.settings().blockedMen().ids.isEmpty());
    EXPECT_TRUE(profiles->notice->isHidden());

    // Written: saved, and said so where the operator looks next.
    ASSERT_TRUE(dialog->save());
    // The successful save's text names the profile and is also shown in the profiles list's
    // notice.
    EXPECT_EQ(dialog->lastSaveText(), QStringLiteral("Темп и выбор мужчин анкеты C100201: сохранено."));
    EXPECT_FALSE(profiles->notice->isHidden());
    EXPECT_EQ(profiles->notice->text(), dialog->lastSaveText());
    EXPECT_EQ(further.settings().pace().pauseMaxSeconds, 7);  // 0 to 7: the two ends are put in order
    EXPECT_EQ(further.settings().blockedMen().ids, expected);
}

TEST_F(GuiProfiles, ThePaceDialogCountsLettersInRussian)
{
    start(deadSite);
    PaceDialog *dialog = openPaceDialog(0);
    ASSERT_NE(dialog, nullptr);
    // The suffix follows the Russian plural of the number: 1 and 21 take one form, 4 another, and
    // 5 and 300 a third.
    const std::pair<int, const char *> caps[] = {{1, " письмо в день"}, {4, " письма в день"}, {5, " писем в день"},
                                                 {21, " письмо в день"}, {300, " писем в день"}};
    for (const auto &[cap, suffix] : caps) {
        dialog->dailyCap->setValue(cap);
        EXPECT_EQ(dialog->dailyCap->suffix(), QString::fromUtf8(suffix)) << cap;
    }
}

TEST_F(GuiProfiles, EachWindowOpensFromTheListAndItsKeysActOnIt)
{
    start(deadSite);
    MainWindow &further = profiles->openProfile(QStringLiteral("C100201"));
    // The list opens hidden further windows: the profile is open before its window is shown from
    // the list.
    pressKey(mainWindow.profileIdEdit, Qt::Key_F8);
    ASSERT_TRUE(profiles->isVisible());
    profiles->table->selectRow(1);
    profiles->openButton->click();
    EXPECT_TRUE(further.isVisible());

    // F12 from a further window shows its own debug window; F9 the one statistics window.
    QApplication::setActiveWindow(&further);
    // F12 in a further window shows that profile's own debug window, titled with its ID, and
    // leaves the main window's debug window hidden.
    pressKey(further.passwordEdit, Qt::Key_F12);
    EXPECT_TRUE(further.debugWindow()->isVisible());
    EXPECT_FALSE(mainWindow.debugWindow()->isVisible());
    EXPECT_TRUE(further.debugWindow()->windowTitle().endsWith(QStringLiteral("C100201 (debug)")));
    // F9 shows the single statistics window from any profile's window.
    pressKey(further.passwordEdit, Qt::Key_F9);
    EXPECT_TRUE(stats->isVisible());

    // Closing it only hides it; the profile works on.
    further.close();
    EXPECT_FALSE(further.isVisible());
    EXPECT_FALSE(further.debugWindow()->isVisible());
    EXPECT_NE(app->profile(QStringLiteral("C100201")), nullptr);

    QApplication::setActiveWindow(&mainWindow);
    pressKey(mainWindow.profileIdEdit, Qt::Key_F12);
    EXPECT_TRUE(mainWindow.debugWindow()->isVisible());
}

TEST_F(GuiProfiles, StatisticsNarrowToTheChosenProfile)
{
    start(deadSite);
    const QString first = QStringLiteral("C100200");
    const QString other = QStringLiteral("C100201");
    // C100203 is open with no attempts, so it appears among the choices but has no totals row.
    profiles->openProfile(QStringLiteral("C100203"));  // open, nothing sent yet
    // Today the first profile has 2 sent and 1 refused; the other has 1 sent and 1 failed today,
    // and 1 sent yesterday.
    record(first, Outcome::sent, QStringLiteral("AT0001"));
    record(first, Outcome::sent, QStringLiteral("AT0001"));
    record(first, Outcome::refused, QStringLiteral("AT0002"));
    record(other, Outcome::sent, QStringLiteral("AT0003"));
    record(other, Outcome::failed, QStringLiteral("AT0003"));
    record(other, Outcome::sent, QStringLiteral("AT0003"), 1);
    pressKey(mainWindow.profileIdEdit, Qt::Key_F9);
    ASSERT_TRUE(stats->isVisible());
    settle();

    QStringList choices;
    for (int i = 0; i < stats->profileCombo->count(); ++i)
        choices << stats->profileCombo->itemText(i);
    EXPECT_EQ(choices, (QStringList{QStringLiteral("Все анкеты"), first, other, QStringLiteral("C100203")}));
    // The totals table has two rows, one for each profile with attempts; C100203 has none and gets
    // no row.
    ASSERT_EQ(stats->profileTable->rowCount(), 2);
    EXPECT_EQ(stats->profileTable->item(1, 0)->text(), other);
    EXPECT_EQ(stats->profileTable->item(1, 1)->text(), QStringLiteral("1"));
    EXPECT_EQ(stats->profileTable->item(1, 3)->text(), QStringLiteral("1"));

    struct Case {
        QString profile;
        int sentToday, notSentToday, failedToday, sentYesterday, attemptsToday, templates;
    };
    // Counted from the records, all profiles give 3 sent today (2+1), 1 not sent (the refusal), 1
    // failed, 1 sent yesterday, 5 attempts today and 3 templates. The first profile alone gives 2,
    // 1, 0, 0, 3 and 2; the other gives 1, 0, 1, 1, 2 and 1.
    const Case cases[] = {{QString(), 3, 1, 1, 1, 5, 3}, {first, 2, 1, 0, 0, 3, 2}, {other, 1, 0, 1, 1, 2, 1}};
    // The chart's last day is today, so today is the last bar index and yesterday the one before
    // it.
    const int today = StatisticsWindow::chartDays - 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.profile.toStdString());
        // The empty QString is the data of the all-profiles item, so findData selects it for the
        // first case.
        stats->profileCombo->setCurrentIndex(stats->profileCombo->findData(c.profile));
        settle();
        EXPECT_EQ(stats->profileFilter(), c.profile);
        const QList<QBarSet *> sets = stats->chartSeries->barSets();
        ASSERT_EQ(sets.size(), 3);
        EXPECT_EQ(sets[0]->at(today), c.sentToday);
        EXPECT_EQ(sets[1]->at(today), c.notSentToday);
        EXPECT_EQ(sets[2]->at(today), c.failedToday);
        EXPECT_EQ(sets[0]->at(today - 1), c.sentYesterday);
        EXPECT_EQ(stats->attemptTable->rowCount(), c.attemptsToday);
        EXPECT_EQ(stats->templateTable->rowCount(), c.templates);
        EXPECT_EQ(stats->profileTable->rowCount(), 2);  // every profile's totals whatever the filter

        const QString csvFile = dir.file(QStringLiteral("export.csv"));
        ASSERT_TRUE(exported(*stats, csvFile));
        QFile csv(csvFile);
        ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
        const QDate day = app->clock().date();
        // The exported CSV for the current filter must equal attemptsCsv of today's attempts read
        // from history with the same filter; an empty filter means all profiles.
        EXPECT_EQ(csv.readAll(), attemptsCsv(QCoro::waitFor(app->history()->attempts(day, day, c.profile)), outcomeText));
    }
    stats->profileCombo->setCurrentIndex(stats->profileCombo->findData(other));
    settle();
    saveScreenshot(stats, "statistics-one-profile");
}

// The whole program: the stored further profiles are opened at start, hidden; one that cannot
// be opened (the main window's own profile) is logged and skipped.
TEST(GuiProfilesProgram, StoredProfilesAreOpenedAtStart)
{
    TempProgramDir dir;
    {
        QFile ini(dir.file(QStringLiteral("velarion.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        // The ini makes C100201 the main window's profile and lists three stored profiles. Stored
        // C100201 therefore clashes with the first profile, is logged and skipped, and only
        // C100202 and C100203 open as further profiles.
        ini.write("[GIRL]\r\ngirlId=C100201\r\n[PROFILES]\r\nlist=C100201,C100202,C100203\r\n");
    }
    Options options = dir.options();
    options.site = deadSite;
    options.updateHost = QStringLiteral("127.0.0.1:9");
    QStringList opened;
    QStringList shown;
    QTimer look;
    // Every 20 ms the timer looks for the first profile's window once it is shown. It then notes
    // every session's ID and every visible profile window, and closes that window to end the
    // program.
    QObject::connect(&look, &QTimer::timeout, [&] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *frm = qobject_cast<MainWindow *>(w);
            if (!frm || !frm->isVisible() || !frm->session() || !frm->session()->isFirst())
                continue;
            look.stop();
            for (ProfileSession *session : frm->app()->profiles())
                opened << session->profileId();
            for (QWidget *other : QApplication::topLevelWidgets())
                if (qobject_cast<MainWindow *>(other) && other->isVisible())
                    shown << other->windowTitle();
            frm->close();
        }
    });
    look.start(20);
    EXPECT_EQ(runVelarion(options), 0);
    // The first entry, C100201, is the first profile's own session; the other two are the stored
    // further profiles.
    EXPECT_EQ(opened, (QStringList{QStringLiteral("C100201"), QStringLiteral("C100202"), QStringLiteral("C100203")}));
    // Only the first profile's window is visible, because further windows are opened hidden.
    EXPECT_EQ(shown.size(), 1);  // the further windows wait hidden

    // The log is named by today's date under logs, and it is read through fromAnsi.
    QFile log(dir.file(QStringLiteral("logs/") + QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy")) + QStringLiteral(".log")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(fromAnsi(log.readAll()).contains(QStringLiteral("анкета C100201 не открыта")));
}

} // namespace

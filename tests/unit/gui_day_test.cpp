// The operator's day in the windows: every profile waiting for a captcha code in one queue
// (Enter logs that profile in and moves on, a wrong code brings its new picture in place), the
// question before closing while runs go, the offer to resume the runs going at the last end,
// and the further profiles' windows shown again as they were. With VELARION_SCREENSHOT_DIR set,
// the queue and the questions are saved as PNGs there.

#include "app/captcha_queue_window.h"
#include "app/main_window.h"
#include "app/profiles_window.h"
#include "gui_fixture.h"
#include "demo_site.h"
#include "engine/velarion.h"
#include "storage/settings.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QtCore/qtestsupport_core.h>
#include <gtest/gtest.h>

namespace {

QMessageBox *openQuestion(QWidget *owner, const QString &name)
{
    for (QMessageBox *box : owner->findChildren<QMessageBox *>(name))
        if (box->isVisible())
            return box;
    return nullptr;
}

void pressKey(QWidget *target, Qt::Key key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
}

demo::Scenario threeAccounts()
{
    demo::Scenario s;
    s.templates = {{"AT0001", "A - Mail category", "Hello there", 1}};
    s.accounts.push_back(demo::Account{"C100201", "secret2", -1, -1, -1});
    s.accounts.push_back(demo::Account{"C100202", "secret3", -1, -1, -1});
    return s;
}

class GuiDay : public GuiFixture {
protected:
    void addWindows() override
    {
        profiles = new ProfilesWindow(mainWindow, *app);
        mainWindow.setProfilesWindow(profiles);
        queue = new CaptchaQueueWindow(mainWindow, *app);
        mainWindow.setCaptchaQueueWindow(queue);
    }

    // The first profile and two further ones, each with its password typed, waiting for a code.
    void threeWaiting()
    {
        mainWindow.profileIdEdit->setText(QStringLiteral("C100200"));
        mainWindow.passwordEdit->setText(QStringLiteral("secret"));
        profiles->openProfile(QStringLiteral("C100201")).passwordEdit->setText(QStringLiteral("secret2"));
        profiles->openProfile(QStringLiteral("C100202")).passwordEdit->setText(QStringLiteral("secret3"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return app->waitingForCode().size() == 3; }, 20000));
    }

    QStringList rowIds() const
    {
        QStringList ids;
        for (int row = 0; row < queue->rowCount(); ++row)
            ids << queue->sessionAt(row)->profileId();
        return ids;
    }

    ProfilesWindow *profiles = nullptr;  // owned by the main window
    CaptchaQueueWindow *queue = nullptr;
};

} // namespace

TEST_F(GuiDay, QueueEnterLogsTheProfileInAndMovesToTheNextOneWaiting)
{
    demo::DemoSite site(threeAccounts());
    site.start(0);
    start(QString::fromStdString(site.baseUrl()));
    threeWaiting();
    pressKey(mainWindow.profileIdEdit, Qt::Key_F7);
    ASSERT_TRUE(queue->isVisible());
    QApplication::setActiveWindow(queue);
    ASSERT_EQ(rowIds(), (QStringList{QStringLiteral("C100200"), QStringLiteral("C100201"), QStringLiteral("C100202")}));
    for (int row = 0; row < 3; ++row)
        EXPECT_FALSE(queue->pictureAt(row)->pixmap().isNull()) << row;
    saveScreenshot(queue, "captcha-queue");

    // A wrong code: the focus moves on at once, the profile's new picture comes in its row.
    const qint64 firstPicture = queue->pictureAt(1)->pixmap().cacheKey();
    ProfileSession &second = *queue->sessionAt(1);
    queue->codeFieldAt(1)->setText(QStringLiteral("0000"));
    pressKey(queue->codeFieldAt(1), Qt::Key_Return);
    EXPECT_TRUE(queue->codeFieldAt(2)->hasFocus());
    QCoro::waitFor(second.tasks().waitFor(TaskName::retrieval));
    ASSERT_TRUE(QTest::qWaitFor([&] { return queue->pictureAt(1)->pixmap().cacheKey() != firstPicture; }, 20000));
    EXPECT_EQ(rowIds().size(), 3);
    EXPECT_TRUE(queue->codeFieldAt(1)->text().isEmpty());
    EXPECT_TRUE(queue->noteAt(1)->text().startsWith(QStringLiteral("Неверный код с картинки"))) << queue->noteAt(1)->text().toStdString();
    saveScreenshot(queue, "captcha-queue-wrong-code");

    // The right code: the profile logs in and gets its templates as from its own window, and
    // leaves the queue.
    queue->codeFieldAt(0)->setText(QStringLiteral("4711"));
    pressKey(queue->codeFieldAt(0), Qt::Key_Return);
    EXPECT_TRUE(queue->codeFieldAt(1)->hasFocus());
    QCoro::waitFor(app->first().tasks().waitFor(TaskName::retrieval));
    EXPECT_TRUE(app->first().state.loggedIn);
    EXPECT_EQ(mainWindow.templateChecks->count(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return queue->rowCount() == 2; }, 20000));
    EXPECT_EQ(rowIds(), (QStringList{QStringLiteral("C100201"), QStringLiteral("C100202")}));

    // Logged in from its own window: it leaves the queue too.
    MainWindow *third = profiles->windowOf(*queue->sessionAt(1));
    ASSERT_NE(third, nullptr);
    third->captchaCodeEdit->setText(QStringLiteral("4711"));
    pressKey(third->captchaCodeEdit, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return queue->rowCount() == 1; }, 20000));
    EXPECT_EQ(rowIds(), QStringList(QStringLiteral("C100201")));
    EXPECT_TRUE(queue->emptyNote->isHidden());
}

TEST_F(GuiDay, ClosingWhileRunsGoAsksFirst)
{
    start(QStringLiteral("http://127.0.0.1:9"));
    MainWindow &further = profiles->openProfile(QStringLiteral("C100201"));
    // Two runs as the close reads them.
    app->first().state.mailingActive = true;
    further.session()->state.mailingActive = true;

    mainWindow.close();
    QMessageBox *question = openQuestion(&mainWindow, QStringLiteral("closeQuestion"));
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->text(), QStringLiteral("Идут рассылки: 2. Остановить их и закрыть программу?"));
    EXPECT_FALSE(app->closing());
    saveScreenshot(question, "close-question");
    question->button(QMessageBox::No)->click();
    EXPECT_FALSE(app->closing());

    // Asked again; the count follows the runs that end meanwhile, and Yes closes.
    mainWindow.close();
    question = openQuestion(&mainWindow, QStringLiteral("closeQuestion"));
    ASSERT_NE(question, nullptr);
    further.session()->state.mailingActive = false;
    Q_EMIT app->profileStatusChanged(further.session());
    EXPECT_EQ(question->text(), QStringLiteral("Идут рассылки: 1. Остановить их и закрыть программу?"));
    EXPECT_FALSE(app->closing());
    app->first().state.mailingActive = false;
    question->button(QMessageBox::Yes)->click();
    EXPECT_TRUE(app->closing());
}

TEST_F(GuiDay, OnceTheLastRunEndsWhileAskingTheProgramCloses)
{
    start(QStringLiteral("http://127.0.0.1:9"));
    app->first().state.mailingActive = true;
    mainWindow.close();
    ASSERT_NE(openQuestion(&mainWindow, QStringLiteral("closeQuestion")), nullptr);
    app->first().state.mailingActive = false;
    Q_EMIT app->profileStatusChanged(&app->first());
    EXPECT_TRUE(app->closing());
    EXPECT_EQ(openQuestion(&mainWindow, QStringLiteral("closeQuestion")), nullptr);
}

TEST_F(GuiDay, ClosingWithNoRunGoingAsksNothing)
{
    start(QStringLiteral("http://127.0.0.1:9"));
    mainWindow.close();
    EXPECT_EQ(openQuestion(&mainWindow, QStringLiteral("closeQuestion")), nullptr);
    EXPECT_TRUE(app->closing());
}

TEST_F(GuiDay, TheOfferToResumeNamesTheProfiles)
{
    start(QStringLiteral("http://127.0.0.1:9"));
    mainWindow.offerResume({QStringLiteral("C100200"), QStringLiteral("C100201")});
    QMessageBox *question = openQuestion(&mainWindow, QStringLiteral("resumeQuestion"));
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->text(), QStringLiteral("Возобновить рассылки: C100200, C100201?"));
    saveScreenshot(question, "resume-question");
    question->button(QMessageBox::Yes)->click();  // neither is ready: nothing starts
    EXPECT_EQ(app->runsGoing(), 0);
}

TEST_F(GuiDay, AFurtherProfilesWindowOpensAgainAsItWas)
{
    start(QStringLiteral("http://127.0.0.1:9"));
    const QString id = QStringLiteral("C100201");
    MainWindow &frm = profiles->openProfile(id);
    Settings settings(app->settings().path());
    const QString section = QStringLiteral("GIRL.") + id;
    const QString key = QStringLiteral("windowShown");
    EXPECT_TRUE(settings.readOr(section, key, QString()).isEmpty());  // nothing written while hidden
    profiles->showProfileWindow(*frm.session());
    EXPECT_EQ(settings.readOr(section, key, QString()), QStringLiteral("1"));
    frm.close();
    EXPECT_EQ(settings.readOr(section, key, QString()), QStringLiteral("0"));
    profiles->showProfileWindow(*frm.session());

    // Closed with the program (here: on its own), it opens shown at the next start.
    QCoro::waitFor(app->closeProfile(id));
    EXPECT_EQ(settings.readOr(section, key, QString()), QStringLiteral("1"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->profile(id) == nullptr; }, 20000));
    profiles->openStoredProfiles();
    ASSERT_NE(app->profile(id), nullptr);
    MainWindow *reopened = profiles->windowOf(*app->profile(id));
    ASSERT_NE(reopened, nullptr);
    EXPECT_TRUE(reopened->isVisible());
}


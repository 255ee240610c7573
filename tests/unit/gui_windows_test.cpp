// The two windows over a whole engine (offscreen): controls, input rules, list handlers, the
// state refresh, the debug window's toggle and docking, the boxes, closing.

#include "app/debug_window.h"
#include "app/main_window.h"
#include "engine/velarion.h"
#include "storage/settings.h"
#include "storage/template_store.h"
#include "screenshot.h"
#include "temp_program_dir.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionViewItem>
#include <QStatusBar>
#include <QWindow>
#include <QtCore/qtestsupport_core.h>
#include <gtest/gtest.h>
#include <memory>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

namespace {

// Sends the press and then the release straight to the widget with sendEvent, so it is handled at
// once and no keyboard focus is needed. Leave `text` empty for keys such as Ctrl+letter shortcuts
// or Delete, which type nothing.
void press(QWidget *target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString &text = {})
{
    // The press comes first, as it does in a real keystroke; widgets that act on the press have
    // already changed by the time the release arrives.
    QKeyEvent down(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(target, &down);
    QKeyEvent up(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(target, &up);
}

// Sends a left-button press and release to the widget, in that order, with no real pointer
// involved.
void click(QWidget *target)
{
    // Two pixels in from the top-left corner, so the click falls inside even a small widget.
    const QPointF at(2, 2);
    // On the press the button state includes the left button, since that button is now held down.
    QMouseEvent down(QEvent::MouseButtonPress, at, target->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &down);
    // On the release the button state is NoButton, because after a release no button is held.
    QMouseEvent up(QEvent::MouseButtonRelease, at, target->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &up);
}

// Collects the message boxes under the owner that are on screen now. Hidden or already closed
// boxes are skipped, so the count reflects only open boxes.
QList<QMessageBox *> openBoxes(QWidget *owner)
{
    QList<QMessageBox *> boxes;
    for (QMessageBox *box : owner->findChildren<QMessageBox *>())
        if (box->isVisible())
            boxes << box;
    return boxes;
}

} // namespace

// Receives the addresses the link label hands to the system.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Every address handed over, in the order received; the tests expect exactly one per click.
    QList<QUrl> opened;
public Q_SLOTS:
    // Has to be a slot: setUrlHandler names it by the string "open" and calls it by that name.
    void open(const QUrl &url) { opened << url; }
};

// Each test gets a fresh program directory, a whole engine built around a real main window, and
// the debug window, with the window already shown on screen.
class GuiWindows : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The options point at the temporary directory's files, so settings and template tables
        // written here never touch another run's data.
        Options options = dir.options();
        // Login and update requests go to an address where nothing answers. Actions that reach the
        // network therefore end in a failure instead of a real exchange.
        options.site = QStringLiteral("http://127.0.0.1:9");
        options.updateHost = QStringLiteral("127.0.0.1:9");
        // The engine gets the window, the options, the system clock and the fixture's virtual
        // time. It is created after the window, which it is handed.
        app = std::make_unique<Velarion>(mainWindow, options, systemClock(), time);
        // Attaching comes before start() so that the window is already wired to the first profile
        // session when the engine starts.
        mainWindow.attach(app->first(), *app);
        ASSERT_TRUE(app->start());
        // The update timer is stopped so that no background update check fires in the middle of a
        // test.
        app->updateTimer.stop();
        app->first().refreshTimer.stop();  // the tests run the refresh themselves
        // Parenting the debug window to the main window makes the main window delete it, so the
        // fixture never deletes it itself.
        debugWindow = new DebugWindow(mainWindow);
        mainWindow.setDebugWindow(debugWindow);
        mainWindow.show();
        // Geometry, focus chains and grabs are only meaningful once the window is exposed, so
        // setup waits for that before any test runs.
        ASSERT_TRUE(QTest::qWaitFor([&] { return mainWindow.windowHandle() && mainWindow.windowHandle()->isExposed(); }));
    }

    // Reads back what the engine persisted, so tests can tell user choices that were stored from
    // changes that were not.
    QString stored(const char *section, const char *key)
    {
        return app->settings().readSetting(QLatin1String(section), QLatin1String(key));
    }

    // Declared first, so it is destroyed last: after the engine and the window that may still
    // write to its files.
    TempProgramDir dir;
    // Declared before the engine, so it outlives the engine that was given it.
    VirtualTime time;
    MainWindow mainWindow;
    std::unique_ptr<Velarion> app;  // destroyed before the window it talks to
    DebugWindow *debugWindow = nullptr;  // owned by the main window
};

TEST_F(GuiWindows, EveryControlSitsWhereDesignedInItsParent)
{
    // One row per control: its object name, the expected parent's object name and the designed
    // rectangle.
    struct Placed {
        const char *name;
        const char *parent;
        QRect rect;  // an empty size: a label sized by its text; only the position counts
    };
    const Placed table[] = {
        {"Panel1", "MainFrm", {8, 8, 401, 65}},        {"Label3", "Panel1", {9, 43, 0, 0}},
        {"Panel2", "MainFrm", {8, 79, 401, 126}},      {"Label1", "Panel2", {10, 13, 0, 0}},
        {"Edit1", "Panel2", {64, 9, 207, 21}},         {"Image1", "Panel2", {277, 8, 71, 22}},
        {"Button2", "Panel2", {354, 8, 39, 22}},       {"Label2", "Panel2", {8, 40, 0, 0}},
        {"Edit2", "Panel2", {64, 36, 207, 21}},        {"Edit3", "Panel2", {277, 36, 114, 21}},
        {"Label4", "Panel2", {26, 69, 0, 0}},          {"ComboBox1", "Panel2", {64, 64, 207, 21}},
        {"getTplBtn", "Panel2", {277, 63, 114, 25}},   {"Label5", "Panel2", {35, 95, 0, 0}},
        {"ageFrom", "Panel2", {64, 91, 90, 21}},       {"Label8", "Panel2", {160, 94, 0, 0}},
        {"ageTo", "Panel2", {181, 91, 90, 21}},        {"Button1", "Panel2", {277, 91, 114, 25}},
        {"Panel3", "MainFrm", {8, 211, 401, 170}},     {"CheckListBox1", "Panel3", {8, 8, 382, 151}},
    };
    // Each control is looked up by object name, its parent is checked, and then its whole
    // rectangle or just its position is compared.
    for (const Placed &p : table) {
        SCOPED_TRACE(p.name);
        // findChild searches every level of descendants, so nested panels need no path.
        auto *w = mainWindow.findChild<QWidget *>(QLatin1String(p.name));
        // ASSERT stops the test here: a missing control would make the parent check dereference
        // null.
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->parentWidget()->objectName(), QLatin1String(p.parent));
        // A zero width marks a label sized by its text. For example, Label3 only has to sit at (9,
        // 43).
        if (p.rect.width() > 0)
            EXPECT_EQ(w->geometry(), p.rect);
        else
            EXPECT_EQ(w->pos(), p.rect.topLeft());
    }
    // Client area of the 423 x 435 single-border window, not resizable.
    EXPECT_EQ(mainWindow.size(), QSize(417, 406));
    // A minimum equal to the maximum means the window cannot be resized.
    EXPECT_EQ(mainWindow.minimumSize(), mainWindow.maximumSize());
    // geometry().bottom() is top + height − 1, so this puts the status bar on the window's last
    // pixel row.
    EXPECT_EQ(mainWindow.statusBar->geometry().bottom(), mainWindow.height() - 1);
    EXPECT_EQ(mainWindow.statusBar->width(), mainWindow.width());
}

TEST_F(GuiWindows, TabMovesThroughTheInputsInTheirDesignedOrder)
{
    const QList<QWidget *> expected{mainWindow.profileIdEdit, mainWindow.passwordEdit,  mainWindow.photoFilter, mainWindow.debugButton,   mainWindow.captchaCodeEdit,
                                    mainWindow.startStopButton, mainWindow.ageFrom, mainWindow.ageTo,    mainWindow.getTemplatesButton, mainWindow.templateChecks};
    // The walk starts at the profile ID field, so that field is always the first entry.
    QList<QWidget *> order{mainWindow.profileIdEdit};
    // The walk follows the focus chain until it wraps back to the start or has as many widgets as
    // expected. Tab-focusable widgets past the tenth are therefore not compared.
    for (QWidget *w = mainWindow.profileIdEdit->nextInFocusChain(); w != mainWindow.profileIdEdit && order.size() < expected.size();
         w = w->nextInFocusChain())
        if (w->focusPolicy() & Qt::TabFocus)
            order << w;
    EXPECT_EQ(order, expected);
}

TEST_F(GuiWindows, EnterInTheCaptchaFieldRunsTheGetTemplatesAction)
{
    mainWindow.setProfileId(QStringLiteral("C100200"));
    mainWindow.setPassword(QStringLiteral("secret"));
    mainWindow.setCaptchaCode(QStringLiteral("4711"));
    // The awaitable is created before the key is pressed, so retrievalFinished cannot fire before
    // anyone is listening. It gives up after 20 seconds.
    auto finished = qCoro(&app->first(), &ProfileSession::retrievalFinished, std::chrono::seconds(20));
    // Return carries "\r" as its text, just as a real Enter keystroke does.
    press(mainWindow.captchaCodeEdit, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    // Either flag is accepted, because by the time the key event returns the action may have
    // marked the request or may already be running the retrieval.
    EXPECT_TRUE(app->first().state.templatesRequested || app->first().retrievalInProgress());
    EXPECT_FALSE(mainWindow.getTemplatesButton->isEnabled());  // disabled at once, before the next refresh
    // Nobody answers at the site's address: the login's failure ends the action.
    EXPECT_TRUE(QCoro::waitFor(std::move(finished)).has_value());
}

// Checks the captions, list items and starting values that the window shows before any settings
// are applied.
TEST_F(GuiWindows, ControlsStartWithTheirCaptionsItemsAndDefaults)
{
    EXPECT_EQ(mainWindow.profileIdLabel->text(), QStringLiteral("Profile ID:"));
    EXPECT_EQ(mainWindow.passwordLabel->text(), QStringLiteral("Password:"));
    EXPECT_EQ(mainWindow.photoLabel->text(), QStringLiteral("Photo:"));
    EXPECT_EQ(mainWindow.ageLabel->text(), QStringLiteral("Age:"));
    EXPECT_EQ(mainWindow.ageDash->text(), QStringLiteral("---"));
    EXPECT_EQ(mainWindow.debugButton->text(), QStringLiteral(">>"));
    EXPECT_EQ(mainWindow.debugButton->toolTip(), QStringLiteral("Подробно"));
    EXPECT_EQ(mainWindow.getTemplatesButton->text(), QStringLiteral("Получить шаблоны"));
    EXPECT_EQ(mainWindow.startStopButton->text(), QStringLiteral("Начать рассылку"));
    EXPECT_FALSE(mainWindow.startStopButton->isEnabled());
    EXPECT_EQ(mainWindow.passwordEdit->echoMode(), QLineEdit::Password);
    EXPECT_EQ(mainWindow.templateChecks->count(), 0);
    EXPECT_EQ(mainWindow.makerLink->text(), app->makerUrl());

    // The photo filter's three choices, in list order; index 0 is the default.
    const QStringList photo{QStringLiteral("не важно"), QStringLiteral("отправлять только с фото"),
                            QStringLiteral("отправлять только без фото")};
    ASSERT_EQ(mainWindow.photoFilter->count(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(mainWindow.photoFilter->itemText(i), photo[i]);
    EXPECT_EQ(mainWindow.photoFilter->currentIndex(), 0);
    for (QComboBox *ages : {mainWindow.ageFrom, mainWindow.ageTo}) {
        // Each age list has 82 items, one per age from 18 (index 0) to 99 (index 81).
        ASSERT_EQ(ages->count(), 82);
        for (int i = 0; i < 82; ++i)
            EXPECT_EQ(ages->itemText(i), QString::number(18 + i));
        EXPECT_EQ(ages->maxVisibleItems(), 10);
    }
    // The defaults are the first item and the last one, so the age range starts out fully open.
    EXPECT_EQ(mainWindow.ageFrom->currentText(), QStringLiteral("18"));
    EXPECT_EQ(mainWindow.ageTo->currentText(), QStringLiteral("99"));
    EXPECT_FALSE(debugWindow->isVisible());
    EXPECT_EQ(debugWindow->windowTitle(), QStringLiteral("Debug"));
}

TEST_F(GuiWindows, ProfileIdFieldTakesOnlyTheTypedCharactersItAllows)
{
    // Each case is a starting text, a caret position, a key with its modifiers and typed text, and
    // the text expected afterwards.
    struct Case {
        const char *what;
        QString before;
        int caret;
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        QString after;
    };
    const QString none;
    const int cyrillicEs = 0x0421;  // a Russian layout's key: Qt names it by its capital letter
    // A C is accepted only at position 0. For example, "1" with the caret at 1 plus C stays "1",
    // while "123" with the caret at 0 becomes "C123".
    const Case cases[] = {
        {"C first", QString(), 0, Qt::Key_C, Qt::ShiftModifier, QStringLiteral("C"), QStringLiteral("C")},
        {"C after a digit", QStringLiteral("1"), 1, Qt::Key_C, Qt::ShiftModifier, QStringLiteral("C"), QStringLiteral("1")},
        {"C before the rest", QStringLiteral("123"), 0, Qt::Key_C, Qt::ShiftModifier, QStringLiteral("C"), QStringLiteral("C123")},
        // The look-alikes of the C typed first show as the Latin C; elsewhere they are dropped.
        {"lower-case c", QString(), 0, Qt::Key_C, Qt::NoModifier, QStringLiteral("c"), QStringLiteral("C")},
        {"Cyrillic Es", QString(), 0, cyrillicEs, Qt::ShiftModifier, QStringLiteral("\u0421"), QStringLiteral("C")},
        {"small Cyrillic es before the rest", QStringLiteral("100"), 0, cyrillicEs, Qt::NoModifier,
         QStringLiteral("\u0441"), QStringLiteral("C100")},
        {"Cyrillic Es after a digit", QStringLiteral("1"), 1, cyrillicEs, Qt::ShiftModifier,
         QStringLiteral("\u0421"), QStringLiteral("1")},
        {"other letter", QStringLiteral("C"), 1, Qt::Key_X, Qt::ShiftModifier, QStringLiteral("X"), QStringLiteral("C")},
        {"digit", QStringLiteral("C"), 1, Qt::Key_5, Qt::NoModifier, QStringLiteral("5"), QStringLiteral("C5")},
        {"space", QStringLiteral("C1"), 2, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), QStringLiteral("C1")},
        {"backspace", QStringLiteral("C12"), 3, Qt::Key_Backspace, Qt::NoModifier, QStringLiteral("\b"), QStringLiteral("C1")},
        {"Ctrl+Z", QStringLiteral("C12"), 3, Qt::Key_Z, Qt::ControlModifier, none, QStringLiteral("C12")},
        {"Delete is not filtered", QStringLiteral("C12"), 0, Qt::Key_Delete, Qt::NoModifier, none, QStringLiteral("12")},
    };
    // The text and caret are reset before every press, so no case depends on the ones before it.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        mainWindow.profileIdEdit->setText(c.before);
        mainWindow.profileIdEdit->setCursorPosition(c.caret);
        press(mainWindow.profileIdEdit, c.key, c.modifiers, c.text);
        EXPECT_EQ(mainWindow.profileIdEdit->text(), c.after);
    }
}

// Only a typed character is filtered. Ctrl+A is dropped, while a paste goes through unfiltered.
TEST_F(GuiWindows, ProfileIdFieldDiscardsCtrlAButPassesPasteAndSelectionStart)
{
    mainWindow.profileIdEdit->setText(QStringLiteral("C12"));
    mainWindow.profileIdEdit->setCursorPosition(3);
    // Sent without text, just as the real shortcut would be.
    press(mainWindow.profileIdEdit, Qt::Key_A, Qt::ControlModifier);
    // In an ordinary line edit Ctrl+A selects everything; no selection shows that the key was
    // dropped.
    EXPECT_FALSE(mainWindow.profileIdEdit->hasSelectedText());

    // A space and lower-case letters, both of which typing would reject, prove that the paste
    // bypasses the filter.
    QApplication::clipboard()->setText(QStringLiteral("ab c"));
    press(mainWindow.profileIdEdit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(mainWindow.profileIdEdit->text(), QStringLiteral("C12ab c"));  // pasted text is not filtered

    // With a selection, the start of the selection is the caret: "C" replaces it.
    mainWindow.profileIdEdit->selectAll();
    press(mainWindow.profileIdEdit, Qt::Key_C, Qt::ShiftModifier, QStringLiteral("C"));
    // The whole selection starts at 0, so the C is accepted and replaces "C12ab c".
    EXPECT_EQ(mainWindow.profileIdEdit->text(), QStringLiteral("C"));
}

// Arrow keys on a closed list change its current item the way a user would, and the new choice has
// to be stored at once.
TEST_F(GuiWindows, PickingInAListStoresTheChoiceAtOnce)
{
    struct Case {
        QComboBox *list;
        int key;
        const char *setting;
        QString value;
    };
    // The stored value is the list index, not the age. Down on ageFrom moves 18 (index 0) to 19
    // and stores "1"; Up on ageTo moves 99 (index 81) to 98 and stores "80".
    const Case cases[] = {
        {mainWindow.photoFilter, Qt::Key_Down, "sendWithPhoto", QStringLiteral("1")},
        {mainWindow.ageFrom, Qt::Key_Down, "ageFrom", QStringLiteral("1")},
        {mainWindow.ageTo, Qt::Key_Up, "ageTo", QStringLiteral("80")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.setting);
        // Each press starts from the list's default item, since every list is touched only once.
        press(c.list, c.key);
        EXPECT_EQ(stored("OTHER", c.setting), c.value);
    }
}

// Items changed through the window's setters must leave the settings alone; only the user's own
// picks are stored.
TEST_F(GuiWindows, SelectingAListItemFromCodeStoresNothing)
{
    mainWindow.setPhotoIndex(2);
    mainWindow.setAgeFromIndex(12);
    mainWindow.setAgeToIndex(30);
    EXPECT_EQ(mainWindow.photoIndex(), 2);
    // The stored values are still the defaults: photo index 0, ageFrom index 0 and ageTo index 81
    // (age 99).
    EXPECT_EQ(stored("OTHER", "sendWithPhoto"), QStringLiteral("0"));
    EXPECT_EQ(stored("OTHER", "ageFrom"), QStringLiteral("0"));
    EXPECT_EQ(stored("OTHER", "ageTo"), QStringLiteral("81"));
}

// refreshTick alone turns the shared session flags into the enabled state, caption and colour of
// the controls.
TEST_F(GuiWindows, RefreshEnablesAndLocksControlsFromTheSharedFlags)
{
    struct Case {
        const char *what;
        bool templatesRequested;
        int ticked;
        bool mailing;
        int ageFrom, ageTo;  // ages shown
        bool startEnabled;
        bool inputsEnabled;
        bool getTemplatesEnabled;
        bool ageRed;
    };
    // Start needs fetched templates, at least one tick and ages with from ≤ to. For example, 30 to
    // 25 disables Start and marks the age label, while 30 to 30 is accepted.
    const Case cases[] = {
        {"idle, nothing fetched", false, 0, false, 18, 99, false, true, true, false},
        {"fetched, none ticked", true, 0, false, 18, 99, false, true, false, false},
        {"fetched and ticked", true, 2, false, 18, 99, true, true, false, false},
        {"inverted ages", true, 2, false, 30, 25, false, true, false, true},
        {"equal ages", true, 2, false, 30, 30, true, true, false, false},
        {"mailing", true, 2, true, 18, 99, true, false, false, false},
    };
    // The ID and password are filled in first so that Start depends only on each case's flags (see
    // the test below).
    mainWindow.setProfileId(QStringLiteral("C1"));
    mainWindow.setPassword(QStringLiteral("secret"));
    const QList<QWidget *> inputs{mainWindow.profileIdEdit, mainWindow.passwordEdit, mainWindow.captchaCodeEdit, mainWindow.ageFrom,
                                  mainWindow.ageTo, mainWindow.photoFilter, mainWindow.templateChecks};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The flags are written directly and only take effect on the next refreshTick.
        app->first().state.templatesRequested = c.templatesRequested;
        app->first().state.selectedTemplateCount = c.ticked;
        app->first().state.mailingActive = c.mailing;
        // The index is the age minus 18. For example, age 30 selects index 12 and age 25 selects
        // index 7.
        mainWindow.setAgeFromIndex(c.ageFrom - 18);
        mainWindow.setAgeToIndex(c.ageTo - 18);
        app->first().refreshTick();
        EXPECT_EQ(mainWindow.startStopButton->isEnabled(), c.startEnabled);
        // The caption switches to the stop text while a mailing runs, and back to the start text
        // otherwise.
        EXPECT_EQ(mainWindow.startStopButton->text(), c.mailing ? QStringLiteral("Остановить") : QStringLiteral("Начать рассылку"));
        for (QWidget *input : inputs)
            EXPECT_EQ(input->isEnabled(), c.inputsEnabled) << input->objectName().toStdString();
        EXPECT_EQ(mainWindow.getTemplatesButton->isEnabled(), c.getTemplatesEnabled);
        // A marked age label is both bold and red; both must turn off again once the ages are
        // fixed.
        EXPECT_EQ(mainWindow.ageLabel->font().bold(), c.ageRed);
        EXPECT_EQ(mainWindow.ageLabel->palette().color(QPalette::WindowText) == QColor(Qt::red), c.ageRed);
    }
}

TEST_F(GuiWindows, StartNeedsProfileIdAndPassword)
{
    // All the template conditions for Start are met, so the ID and password are the only things
    // left to vary.
    app->first().state.templatesRequested = true;
    app->first().state.selectedTemplateCount = 1;
    mainWindow.setProfileId(QStringLiteral("C1"));
    app->first().refreshTick();
    // An ID without a password still keeps Start disabled.
    EXPECT_FALSE(mainWindow.startStopButton->isEnabled());
    mainWindow.setPassword(QStringLiteral("secret"));
    app->first().refreshTick();
    EXPECT_TRUE(mainWindow.startStopButton->isEnabled());
}

TEST_F(GuiWindows, TickingATemplateStoresItAndCountsTheTicks)
{
    mainWindow.setProfileId(QStringLiteral("C100200"));
    // The profile's template table has to exist before any tick can be stored in it.
    ASSERT_TRUE(app->first().store().createTemplateTable(QStringLiteral("C100200")));
    for (int line = 0; line < 2; ++line) {
        // Each template is stored under the profile and also added as a display line, so list row
        // n matches stored template n.
        app->first().store().insertTemplate(QStringLiteral("C100200"), QString::number(line), QStringLiteral("AT%1").arg(line),
                                    QStringLiteral("A"), QStringLiteral("title"));
        mainWindow.addTemplateLine(QStringLiteral("line %1").arg(line));
    }
    EXPECT_EQ(app->first().state.selectedTemplateCount, 0);  // filling the list ticks nothing

    // Setting the check state on the item goes through the same change handler that a mouse tick
    // would trigger.
    mainWindow.templateChecks->item(1)->setCheckState(Qt::Checked);
    // Ticking a row also makes it the current line.
    EXPECT_EQ(mainWindow.currentTemplateLine(), 1);
    EXPECT_EQ(app->first().state.selectedTemplateCount, 1);
    mainWindow.templateChecks->item(0)->setCheckState(Qt::Checked);
    EXPECT_EQ(app->first().state.selectedTemplateCount, 2);
    mainWindow.templateChecks->item(1)->setCheckState(Qt::Unchecked);
    // The count follows every change both ways: 1, then 2, then back down to 1 after the untick.
    EXPECT_EQ(app->first().state.selectedTemplateCount, 1);
    EXPECT_TRUE(mainWindow.templateLineTicked(0));
    EXPECT_FALSE(mainWindow.templateLineTicked(1));
}

TEST_F(GuiWindows, AFailingTickShowsAnErrorBoxAndTheWindowGoesOn)
{
    mainWindow.setProfileId(QStringLiteral("C1"));  // no template table for this profile
    mainWindow.addTemplateLine(QStringLiteral("line 0"));
    // The tick tries to store into a template table that was never created, so the handler hits a
    // failure.
    mainWindow.templateChecks->item(0)->setCheckState(Qt::Checked);
    // The box is already visible once setCheckState has returned, so it was opened without
    // blocking the handler in a nested loop.
    const QList<QMessageBox *> boxes = openBoxes(&mainWindow);
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0]->icon(), QMessageBox::Critical);
    EXPECT_FALSE(boxes[0]->text().isEmpty());
    EXPECT_TRUE(mainWindow.hasOpenDialogs());
    bool closedAll = false;
    // Connected before the click so that dialogsClosed, which fires as the last box closes, is
    // caught.
    QObject::connect(&mainWindow, &MainWindow::dialogsClosed, [&] { closedAll = true; });
    boxes[0]->button(QMessageBox::Ok)->click();
    EXPECT_TRUE(closedAll);
    EXPECT_FALSE(mainWindow.hasOpenDialogs());
}

TEST_F(GuiWindows, F12WithAnyModifierTogglesTheDebugWindowFromEitherWindow)
{
    // Ctrl+F12 sent to a field in the main window shows the debug window.
    press(mainWindow.profileIdEdit, Qt::Key_F12, Qt::ControlModifier);
    EXPECT_TRUE(debugWindow->isVisible());
    EXPECT_EQ(mainWindow.debugButton->text(), QStringLiteral("<<"));
    // Shift+Alt+F12 sent inside the debug window hides it again, so the key works from either
    // window and with any modifiers.
    press(debugWindow->debugMemo, Qt::Key_F12, Qt::ShiftModifier | Qt::AltModifier);
    EXPECT_FALSE(debugWindow->isVisible());
    EXPECT_EQ(mainWindow.debugButton->text(), QStringLiteral(">>"));
    // The >> button toggles the same visibility and caption as F12.
    mainWindow.debugButton->click();
    EXPECT_TRUE(debugWindow->isVisible());
    mainWindow.debugButton->click();
    EXPECT_FALSE(debugWindow->isVisible());
}

TEST_F(GuiWindows, DebugWindowDocksAgainstTheMainWindowsRightEdge)
{
    // Docked means the frames touch with matching tops and heights. For example, a main frame at x
    // 40 that is 423 wide puts the debug frame's left edge at 463.
    auto docked = [&] {
        const QRect main = mainWindow.frameGeometry();
        const QRect debug = debugWindow->frameGeometry();
        return debug.left() == main.left() + main.width() && debug.top() == main.top() && debug.height() == main.height();
    };
    mainWindow.setTitle(QStringLiteral("Velarion 1.0.4.233"));
    mainWindow.move(40, 30);
    mainWindow.debugButton->click();
    // Window placement can settle only after the window system responds, so the check polls
    // instead of testing once.
    EXPECT_TRUE(QTest::qWaitFor(docked));
    // The debug title is the main title with " (debug)" appended.
    EXPECT_EQ(debugWindow->windowTitle(), QStringLiteral("Velarion 1.0.4.233 (debug)"));
    EXPECT_EQ(debugWindow->width(), DebugWindow::designWidth);

    mainWindow.move(120, 60);  // shown: dragged along
    EXPECT_TRUE(QTest::qWaitFor(docked));

    // Closing through the window itself has to reset the main window's button caption just as the
    // toggle does.
    debugWindow->close();  // its own close button
    EXPECT_EQ(mainWindow.debugButton->text(), QStringLiteral(">>"));
    mainWindow.move(10, 200);  // hidden: shown later at the new place
    mainWindow.debugButton->click();
    EXPECT_TRUE(QTest::qWaitFor(docked));
    // Checked again right after the wait, so that docking at the new place is confirmed on its own
    // and not just by the lambda.
    EXPECT_EQ(debugWindow->frameGeometry().left(), mainWindow.frameGeometry().left() + mainWindow.frameGeometry().width());
}

TEST_F(GuiWindows, DebugWindowKeepsLogLinesAndMenAndSelectsAllWithCtrlA)
{
    // Levels 1 and 3 reach both the memo and the status, while level 2 goes to the status alone,
    // as the checks below show.
    app->writeLog(QStringLiteral("first"), 1);
    app->writeLog(QStringLiteral("only status"), 2);
    app->writeLog(QStringLiteral("second"), 3);
    // The status keeps only the most recent line.
    EXPECT_EQ(mainWindow.StatusPanel->text(), QStringLiteral("second"));
    mainWindow.addManLine(QStringLiteral("M1 (John) "));
    mainWindow.addManLine(QStringLiteral("M2 (Peter) http://x/p.jpg"));
    mainWindow.selectManLine(1);

    // The window is shown, closed and shown again to prove that closing only hides it and keeps
    // its contents.
    mainWindow.debugButton->click();
    debugWindow->close();
    mainWindow.debugButton->click();  // contents survive hiding
    const QString memo = debugWindow->debugMemo->toPlainText();
    // Splitting gives exactly two parts, so the memo holds the two lines with no trailing newline.
    EXPECT_EQ(memo.split(u'\n').size(), 2);
    EXPECT_TRUE(memo.contains(QStringLiteral("first")));
    EXPECT_TRUE(memo.contains(QStringLiteral("second")));
    EXPECT_FALSE(memo.contains(QStringLiteral("only status")));
    EXPECT_EQ(mainWindow.manLines(), (QStringList{QStringLiteral("M1 (John) "), QStringLiteral("M2 (Peter) http://x/p.jpg")}));
    EXPECT_EQ(debugWindow->menList->currentRow(), 1);
    // The men list shows the selection but cannot be changed by the user.
    EXPECT_FALSE(debugWindow->menList->isEnabled());

    // Ctrl+A must select the whole memo, not just the line under the cursor.
    press(debugWindow->debugMemo, Qt::Key_A, Qt::ControlModifier);
    // Qt's selectedText turns line breaks into single separator characters, so the lengths still
    // match when everything is selected.
    EXPECT_EQ(debugWindow->debugMemo->textCursor().selectedText().size(), memo.size());
    // Clearing the men through the main window empties the list shown in the debug window.
    mainWindow.clearMen();
    EXPECT_TRUE(mainWindow.manLines().isEmpty());
}

TEST_F(GuiWindows, AgeListsOpenWithTenVisibleRows)
{
    for (QComboBox *list : {mainWindow.ageFrom, mainWindow.ageTo}) {
        // The view's height only reflects the visible row count while the popup is open.
        list->showPopup();
        const QAbstractItemView *rows = list->view();
        // The first row's height is used as the unit; a zero height would make the range checks
        // below meaningless.
        const int row = rows->sizeHintForRow(0);
        ASSERT_GT(row, 0);
        // A two-pixel margin on either side allows for the view's frame; a 12-pixel row must give
        // a viewport 118 to 122 pixels high.
        EXPECT_LE(rows->viewport()->height(), 10 * row + 2) << list->objectName().toStdString();
        EXPECT_GE(rows->viewport()->height(), 10 * row - 2) << list->objectName().toStdString();
        if (list == mainWindow.ageFrom) {
            // The window with the open list drawn over it where it opened.
            QWidget *popup = list->view()->window();
            QPixmap picture = mainWindow.grab();
            QPainter paint(&picture);
            // The popup's grab is painted at its on-screen position, mapped into the main window's
            // coordinates.
            paint.drawPixmap(mainWindow.mapFromGlobal(popup->mapToGlobal(QPoint(0, 0))), popup->grab());
            paint.end();
            saveScreenshot(picture, "age-list-open");
        }
        // Closed again so that the next list and later tests start with no popup open.
        list->hidePopup();
    }
}

// The template lines are 13 pixels high: their check boxes fit them whole; the buttons' captions
// fit inside their borders.
TEST_F(GuiWindows, CheckBoxesFitTheirLinesAndCaptionsTheirButtons)
{
    for (int i = 0; i < 3; ++i)
        mainWindow.addTemplateLine(QStringLiteral("Привет (TYPE: A, NAME: AT000%1)").arg(i));
    // One ticked line makes sure a checked indicator is drawn as well as unchecked ones.
    mainWindow.setTemplateLineTicked(1, true);
    QListWidget *list = mainWindow.templateChecks;
    for (int i = 0; i < list->count(); ++i) {
        SCOPED_TRACE(i);
        // Builds the same item option the view uses for drawing, so that the style reports the
        // indicator size that is actually painted.
        QStyleOptionViewItem option;
        option.initFrom(list->viewport());
        option.rect = list->visualItemRect(list->item(i));
        option.features |= QStyleOptionViewItem::HasCheckIndicator;
        // Every template line is 13 pixels high, so the indicator has to be 11 pixels or less.
        EXPECT_EQ(option.rect.height(), 13);
        // With a pixel above and below it (the style's own box is 14 high: its edges were cut off).
        EXPECT_LE(list->style()->pixelMetric(QStyle::PM_IndicatorHeight, &option, list), option.rect.height() - 2);
    }
    for (QPushButton *button : {mainWindow.getTemplatesButton, mainWindow.startStopButton}) {
        SCOPED_TRACE(button->objectName().toStdString());
        // The start/stop button is also checked with its stop caption, which it shows while a
        // mailing runs.
        for (const QString &caption : {button->text(), QStringLiteral("Остановить")}) {
            const int textWidth = button->fontMetrics().horizontalAdvance(caption);
            // The margin and the frame width apply on each side, hence twice the border next to
            // the text width.
            const int border = button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button)
                + button->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
            EXPECT_LE(textWidth + 2 * border, button->width()) << caption.toStdString();
        }
    }
}

// The memo follows the run: lines logged while hidden or while the view is at the end bring it
// to the end; a view the operator scrolled up stays where it is.
TEST_F(GuiWindows, DebugMemoFollowsTheLogUnlessScrolledUp)
{
    // Two hundred lines make the memo taller than its view, so a scroll range exists once it is
    // shown.
    for (int i = 0; i < 200; ++i)
        app->writeLog(QStringLiteral("while hidden %1").arg(i), 1);
    mainWindow.debugButton->click();
    QScrollBar *bar = debugWindow->debugMemo->verticalScrollBar();
    // Without a scroll range, the following checks would pass trivially.
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    app->writeLog(QStringLiteral("shown"), 1);
    // A view that is already at the end stays there after a new line.
    EXPECT_EQ(bar->value(), bar->maximum());

    bar->setValue(10);  // the operator reads an earlier line
    app->writeLog(QStringLiteral("later"), 1);
    // The scroll position does not move, even though the maximum grows with the new line.
    EXPECT_EQ(bar->value(), 10);
    bar->setValue(bar->maximum());
    app->writeLog(QStringLiteral("followed again"), 1);
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(GuiWindows, LinkLabelOpensTheMakersPageWithATrailingSlash)
{
    // Outlives the handler registration, which ends before this scope does.
    UrlCatcher catcher;
    // Sends http addresses passed to QDesktopServices::openUrl to the catcher, not to the system
    // browser.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "open");
    click(mainWindow.makerLink);
    // Unregistered before any ASSERT can end the test early, so the handler never outlives the
    // catcher.
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    ASSERT_EQ(catcher.opened.size(), 1);
    EXPECT_EQ(catcher.opened[0], QUrl(QStringLiteral("http://") + app->makerUrl() + QStringLiteral("/")));
    EXPECT_EQ(mainWindow.makerLink->cursor().shape(), Qt::PointingHandCursor);
}

TEST_F(GuiWindows, LinkLabelOpensOnlyWebAddresses)
{
    // A local file address, a script address and an empty text must all yield an invalid address.
    const QString bad[] = {QStringLiteral("file:///etc/passwd"), QStringLiteral("javascript:alert(1)"), QString()};
    for (const QString &address : bad) {
        mainWindow.makerLink->setText(address);
        EXPECT_FALSE(mainWindow.makerAddress().isValid()) << address.toStdString();
    }
    // An https address with a full scheme is returned exactly as written.
    mainWindow.makerLink->setText(QStringLiteral("https://maker.example/"));
    EXPECT_EQ(mainWindow.makerAddress(), QUrl(QStringLiteral("https://maker.example/")));
}

TEST_F(GuiWindows, QuestionIsAnsweredWithoutBlockingTheEventLoop)
{
    mainWindow.setTitle(QStringLiteral("Velarion 1.0"));
    // The call returns a task at once, and the box is already open, so the event loop keeps
    // running while the question waits.
    QCoro::Task<bool> answer = mainWindow.askYesNo(QStringLiteral("Обновить?"));
    const QList<QMessageBox *> boxes = openBoxes(&mainWindow);
    ASSERT_EQ(boxes.size(), 1);
    // The box takes the window's title.
    EXPECT_EQ(boxes[0]->windowTitle(), QStringLiteral("Velarion 1.0"));
    EXPECT_EQ(boxes[0]->icon(), QMessageBox::Information);
    boxes[0]->button(QMessageBox::Yes)->click();
    // waitFor runs the event loop until the task ends; Yes gives true.
    EXPECT_TRUE(QCoro::waitFor(std::move(answer)));

    QCoro::Task<bool> second = mainWindow.askYesNo(QStringLiteral("Перезапустить?"));
    openBoxes(&mainWindow).value(0)->button(QMessageBox::No)->click();
    // No gives false.
    EXPECT_FALSE(QCoro::waitFor(std::move(second)));
}

TEST_F(GuiWindows, CaptchaPictureIsShownInImage1)
{
    // A plain 60 by 20 picture, so the shown pixmap can be compared pixel for pixel.
    QImage captcha(60, 20, QImage::Format_RGB32);
    captcha.fill(Qt::darkGreen);
    mainWindow.showCaptcha(captcha);
    // Converted back to RGB32 because QImage equality also compares formats, and the pixmap may
    // store another format.
    EXPECT_EQ(mainWindow.captchaImage->pixmap().toImage().convertToFormat(QImage::Format_RGB32), captcha);
}

TEST_F(GuiWindows, ClosingTheMainWindowSavesTheSettingsAndAsksToQuit)
{
    bool quit = false;
    // quitNow is the engine's request to end the program; the test only records that it came.
    QObject::connect(app.get(), &Velarion::quitNow, [&] { quit = true; });
    mainWindow.setProfileId(QStringLiteral("C12345"));
    // An empty password must be stored empty, not skipped.
    mainWindow.setPassword(QString());
    mainWindow.close();
    // The quit request may arrive after close() has returned, so the test waits for it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return quit; }));
    // The profile ID and password are stored under the GIRL section at close.
    EXPECT_EQ(stored("GIRL", "girlId"), QStringLiteral("C12345"));
    EXPECT_EQ(stored("GIRL", "password"), QString());
    EXPECT_TRUE(mainWindow.isVisible());  // the engine ends the program, not the close event
}

#include "gui_windows_test.moc"

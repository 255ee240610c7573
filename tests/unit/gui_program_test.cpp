// The whole program with its windows (offscreen): a refused start-up and a normal close.

#include "app/main_window.h"
#include "app/program.h"
#include "engine/velarion.h"
#include "temp_program_dir.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <gtest/gtest.h>
#include <functional>

namespace {

// Builds the options for one start; programDir must end with a separator, because the exe name is
// appended with no slash between them (the refused test adds '/' to its long path for this
// reason).
Options optionsFor(const QString &programDir)
{
    Options options;
    options.programDir = programDir;
    options.exePath = programDir + QStringLiteral("velarion");
    // The site and the update host both point at the same loopback endpoint, so a start-up here
    // never reaches an outside server.
    options.site = QStringLiteral("http://127.0.0.1:9");
    options.updateHost = QStringLiteral("127.0.0.1:9");
    return options;
}

// Looks at the open windows every few milliseconds while the program runs.
class Watcher {
public:
    // The 20 ms timer only fires while an event loop runs, so look is called during runVelarion;
    // it is the test's only way to act on windows that runVelarion opens and waits on.
    explicit Watcher(std::function<void(QWidget *)> look) : look(std::move(look))
    {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->isVisible())
                    this->look(w);
        });
        timer.start(20);
    }

private:
    std::function<void(QWidget *)> look;
    QTimer timer;
};

} // namespace

TEST(GuiProgram, RefusedStartUpShowsItsMessageAndEndsWithCode1)
{
    TempProgramDir base;
    // Seventy extra characters in the folder name make the path long enough for the program to
    // refuse to start; the trailing slash keeps optionsFor's exe path inside this folder.
    const QString tooLong = base.path() + QString(70, u'a') + u'/';
    ASSERT_TRUE(QDir().mkpath(tooLong));
    QStringList messages;
    bool mainShown = false;
    Watcher watcher([&](QWidget *w) {
        if (qobject_cast<MainWindow *>(w))
            mainShown = true;
        if (auto *box = qobject_cast<QMessageBox *>(w)) {
            messages << box->text();
            // Pressing Ok closes the modal box; without it, runVelarion would never return and the
            // test would hang.
            box->button(QMessageBox::Ok)->click();
        }
    });
    EXPECT_EQ(runVelarion(optionsFor(tooLong)), 1);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith(QStringLiteral("Слишком длинный путь для запуска программы.")));
    // The refusal must come before any main window is built, so the watcher must never have seen
    // one.
    EXPECT_FALSE(mainShown);
}

TEST(GuiProgram, ClosingTheMainWindowEndsWithCode0AfterTheShutdown)
{
    TempProgramDir dir;
    QString title;
    Watcher watcher([&](QWidget *w) {
        if (auto *main = qobject_cast<MainWindow *>(w)) {
            title = main->windowTitle();
            // Text typed just before closing must reach velarion.ini, which shows that closing
            // runs the shutdown that saves the form.
            main->profileIdEdit->setText(QStringLiteral("C7"));
            main->close();
        }
    });
    EXPECT_EQ(runVelarion(optionsFor(dir.path())), 0);
    EXPECT_TRUE(title.startsWith(QStringLiteral("Velarion ")));
    QSettings ini(dir.file(QStringLiteral("velarion.ini")), QSettings::IniFormat);
    // The settings are read after runVelarion has returned, so this checks what the shutdown left
    // on disk.
    EXPECT_EQ(ini.value(QStringLiteral("GIRL/girlId")).toString(), QStringLiteral("C7"));
}

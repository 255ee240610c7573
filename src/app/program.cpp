#include "program.h"

#include "captcha_queue_window.h"
#include "debug_window.h"
#include "main_window.h"
#include "profiles_window.h"
#include "statistics_window.h"
#include "tray.h"

#include "core/errors.h"
#include "core/stop_signals.h"
#include "engine/operator_errors.h"
#include "engine/velarion.h"

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QTranslator>
#include <QSystemTrayIcon>
#include <optional>

bool installQtRussian()
{
    auto *translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QStringLiteral("qtbase_ru"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    return true;
}

int runVelarion(const Options &options)
{
    // The program ends when the engine says so (after the shutdown), not when a window closes.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/velarion.png")));
    QGuiApplication::setDesktopFileName(QStringLiteral("velarion"));

    MainWindow mainWindow;
    Velarion app(mainWindow, options, systemClock(), realTime());
    mainWindow.attach(app.first(), app);
    // SIGTERM and the end of the desktop session close the main window the normal way; after a
    // refused start-up there is nothing to close.
    bool closedBySignal = false;
    onStopSignal(StopSignals::terminate, &app, [&app, &closedBySignal] {
        closedBySignal = true;
        if (app.quitRequested())
            QCoreApplication::exit(1);
        else
            app.closeMainWindow();
    });
    bool started = true;
    std::optional<VelarionError> startUpFailure;
    try {
        started = app.start();
    } catch (const std::exception &e) {
        // The start-up stops at the failing step; the window opens all the same.
        startUpFailure.emplace(errorMessage(e), failureKind(e));
    }
    mainWindow.setDebugWindow(new DebugWindow(mainWindow));  // hidden; owned by the main window
    mainWindow.setStatisticsWindow(new StatisticsWindow(mainWindow, app));
    // Owned by the main window, so that it and the further profiles' windows outlive the engine.
    auto *profilesWindow = new ProfilesWindow(mainWindow, app);
    mainWindow.setProfilesWindow(profilesWindow);
    mainWindow.setCaptchaQueueWindow(new CaptchaQueueWindow(mainWindow, app));
    if (startUpFailure)
        app.reportFailure(Action::startUp, *startUpFailure);  // once the memo can take the reason

    if (!started) {
        // A refusal: the main window stays hidden; the program ends once its messages are read.
        if (!mainWindow.hasOpenDialogs())
            return 1;
        QObject::connect(&mainWindow, &MainWindow::dialogsClosed, qApp, [] { QCoreApplication::exit(1); },
                         Qt::QueuedConnection);
        QApplication::exec();
        return 1;
    }
    // A box the close itself opened (the settings could not be saved) is read before the program
    // ends, unless nobody is there to read it: the close came from a signal.
    QObject::connect(
        &app, &Velarion::quitNow, qApp,
        [&app, &mainWindow, &closedBySignal] {
            if (!app.closeFailureShown() || !mainWindow.hasOpenDialogs() || closedBySignal)
                QCoreApplication::exit(0);
            else
                QObject::connect(&mainWindow, &MainWindow::dialogsClosed, qApp, [] { QCoreApplication::exit(0); });
        },
        Qt::QueuedConnection);
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, &app, [&app] { app.closeMainWindow(); });
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        auto *tray = new Tray(mainWindow, app);  // owned by the main window
        QObject::connect(profilesWindow, &ProfilesWindow::profileWindowOpened, tray, [tray](MainWindow *frm) { tray->watch(*frm); });
    }
    QObject::connect(&app, &Velarion::resumeOffered, &mainWindow, &MainWindow::offerResume);
    if (!startUpFailure) {
        profilesWindow->openStoredProfiles();  // each fetches its captcha
        app.offerResumeAfterLogins();
    }
    mainWindow.show();
    return QApplication::exec();
}

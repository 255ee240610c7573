// velarion: the program with its two windows.

#include "debug_frm.h"
#include "main_frm.h"

#include "core/errors.h"
#include "core/velarion.h"

#include <QApplication>
#include <cstdio>

int main(int argc, char **argv)
{
    QApplication qapp(argc, argv);
    // The program ends when the engine says so (after the shutdown), not when a window closes.
    QApplication::setQuitOnLastWindowClosed(false);

    Options options;
    QString error;
    if (!Options::parse(QCoreApplication::arguments(), options, error)) {
        std::fprintf(stderr, "velarion: %s\n", qPrintable(error));
        return 2;
    }

    TMainFrm mainFrm;
    Velarion app(mainFrm, options);
    mainFrm.attach(app);
    bool started = true;
    try {
        started = app.FormCreate();
    } catch (const std::exception &e) {
        // The start-up stops at the failing step; the window opens all the same.
        mainFrm.showError(QStringLiteral("start-up"), errorMessage(e));
    }
    mainFrm.setDebugFrm(new TDebugFrm(mainFrm));  // hidden; owned by the main window

    if (!started) {
        // A refusal: the main window stays hidden; the program ends once its messages are read.
        if (mainFrm.hasOpenDialogs()) {
            QObject::connect(&mainFrm, &TMainFrm::dialogsClosed, &qapp, [] { QCoreApplication::exit(1); },
                             Qt::QueuedConnection);
            qapp.exec();
        }
        return 1;
    }
    QObject::connect(&app, &Velarion::quitNow, &qapp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    mainFrm.show();
    return qapp.exec();
}

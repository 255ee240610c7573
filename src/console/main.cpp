// velarion-console: the main window's twin for scripts and tests. Commands on stdin, events on stdout.

#include "console_session.h"
#include "console_view.h"
#include "core/errors.h"
#include "core/platform.h"
#include "core/stop_signals.h"
#include "engine/operator_errors.h"
#include "engine/velarion.h"

#include <QCoreApplication>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

namespace {

void writeLine(const QString &line)
{
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    protectProcessMemory();
    const CommandLine line =
        parseCommandLine(argumentsOf(argc, argv), QStringLiteral("velarion-console"),
                         QStringLiteral("The Velarion main window without a window: commands on stdin, events on stdout.\n"
                                       "The command help lists the commands, one line each."));
    if (line.exitCode >= 0) {
        printCommandLineOutput(line);
        return line.exitCode;
    }
    const Options &options = line.options;
    QCoreApplication qapp(argc, argv);
    ConsoleView view(writeLine);
    view.answer = options.updateAnswer;
    Velarion app(view, options, systemClock(), realTime());
    view.session = &app.first();
    view.captchaFile = app.programDir() + QStringLiteral("captcha.png");
    ConsoleSession session(app, view);
    // SIGTERM and SIGINT close the main window the normal way.
    onStopSignal(StopSignals::terminateAndInterrupt, &app, [&app] { app.closeMainWindow(); });

    try {
        if (!app.start())
            return 1;
    } catch (const std::exception &e) {
        app.reportFailure(Action::startUp, e);
    }

    QObject::connect(&app, &Velarion::quitNow, &qapp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    // Input is read on its own thread and handed to the event loop line by line.
    std::thread([&session] {
        std::string line;
        while (std::getline(std::cin, line)) {
            const QString text = QString::fromUtf8(line);
            QMetaObject::invokeMethod(&session, [&session, text] { session.addLine(text); }, Qt::QueuedConnection);
        }
        QMetaObject::invokeMethod(&session, [&session] { session.endOfInput(); }, Qt::QueuedConnection);
    }).detach();
    // Closing ends the command loop as the end of input does.
    app.tasks().start(QStringLiteral("console"), [&session] { return session.run(); }, [&session] { session.endOfInput(); });
    const int code = qapp.exec();
    std::fflush(stdout);
    // The input thread may still be blocked reading; end without waiting for it.
    std::_Exit(code);
}

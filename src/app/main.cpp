// velarion: the program with its two windows.

#include "program.h"

#include "core/platform.h"
#include "engine/options.h"

#include <QApplication>
#include <cstdio>

namespace {

// Qt aborts when it finds no display to open the window on; say what to do instead.
bool displayMissing()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    return qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
#else
    return false;
#endif
}

} // namespace

int main(int argc, char **argv)
{
    protectProcessMemory();
    // The command line is read before any window system is needed, so --help works anywhere.
    const CommandLine line = parseCommandLine(argumentsOf(argc, argv), QStringLiteral("velarion"),
                                              QStringLiteral("Sends admirer mails from a lady's profile of the dating site."));
    if (line.exitCode >= 0) {
        printCommandLineOutput(line);
        return line.exitCode;
    }
    if (displayMissing()) {
        std::fputs("velarion: нет графического дисплея (не задан DISPLAY). Для работы без окна запустите "
                   "velarion-console с теми же параметрами.\n",
                   stderr);
        return 1;
    }
    QApplication qapp(argc, argv);
    installQtRussian();  // the operators work in Russian, whatever the system's language
    return runVelarion(line.options);
}

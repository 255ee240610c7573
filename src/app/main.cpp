// velarion: the program with its two windows.

#include "program.h"

#include "core/platform.h"
#include "engine/options.h"

#include <QApplication>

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
    QApplication qapp(argc, argv);
    return runVelarion(line.options);
}

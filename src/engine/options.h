#pragma once
// The command line of velarion and velarion-console.

#include <QString>
#include <QStringList>

struct Options {
    QString programDir;     // empty: the executable's folder
    QString site;           // overrides SITE/baseUrl
    QString updateHost;     // overrides UPDATE/host
    QString caFile;         // extra trusted CA (PEM)
    QString historyServer;  // overrides [HISTORY]: postgresql://USER[:PASSWORD]@HOST:PORT/DATABASE
    bool updateAnswer = false;  // console: the answer to the update and restart questions
    QString exePath;        // empty: the running executable; names the settings file
};

struct CommandLine {
    Options options;
    int exitCode = -1;  // -1: go on; otherwise print output and end with this code
    QString output;     // help, version, or the reason and the usage
};

// args as main received them (the program name first). Needs no QCoreApplication.
CommandLine parseCommandLine(const QStringList &args, const QString &programName, const QString &description);
// Prints a finished command line's output (the reason and the usage to stderr).
void printCommandLineOutput(const CommandLine &line);
// The arguments of main as text, before any application object exists.
QStringList argumentsOf(int argc, char **argv);

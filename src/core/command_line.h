#pragma once
// What every program of ours has on its command line: -h/--help, -v/--version, and a usage
// text that names the program as its users know it, whatever path it runs from.

#include <QCommandLineOption>
#include <QCommandLineParser>

struct StandardOptions {
    QCommandLineOption help;
    QCommandLineOption version;
};

StandardOptions addStandardOptions(QCommandLineParser &parser);
QString usageText(const QCommandLineParser &parser, const QString &programName);

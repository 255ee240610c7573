/*
 * Adds the shared help and version options to a parser and builds the usage line that names the
 * program.
 */
#include "command_line.h"

StandardOptions addStandardOptions(QCommandLineParser &parser)
{
    StandardOptions o{
        QCommandLineOption({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help and end.")),
        QCommandLineOption({QStringLiteral("v"), QStringLiteral("version")}, QStringLiteral("Show the version and end.")),
    };
    parser.addOptions({o.help, o.version});
    return o;
}

QString usageText(const QCommandLineParser &parser, const QString &programName)
{
    const QString help = parser.helpText();
    // Replaces the parser's first help line with one naming the program, keeping everything from
    // the first line break on.
    return QStringLiteral("Usage: ") + programName + QStringLiteral(" [options]") + help.mid(help.indexOf(u'\n'));
}

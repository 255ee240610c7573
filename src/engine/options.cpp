#include "options.h"

#include "core/command_line.h"
#include "core/errors.h"
#include "history/history_server_address.h"

#include <cstdio>

namespace {

void print(FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

CommandLine parseCommandLine(const QStringList &args, const QString &programName, const QString &description)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(description);
    const StandardOptions standard = addStandardOptions(parser);
    const QCommandLineOption programDir(QStringLiteral("program-dir"),
                                        QStringLiteral("Program folder (settings, logs, templates); default: the "
                                                       "executable's folder."),
                                        QStringLiteral("dir"));
    const QCommandLineOption site(QStringLiteral("site"), QStringLiteral("The site's base address; overrides SITE/baseUrl."),
                                  QStringLiteral("url"));
    const QCommandLineOption updateHost(QStringLiteral("update-host"),
                                        QStringLiteral("The update server; overrides UPDATE/host."),
                                        QStringLiteral("host[:port]"));
    const QCommandLineOption caFile(QStringLiteral("ca-file"),
                                    QStringLiteral("An extra trusted CA certificate (PEM) for https."),
                                    QStringLiteral("file"));
    const QCommandLineOption updateAnswer(QStringLiteral("update-answer"),
                                          QStringLiteral("The answer to the update and restart questions in the "
                                                         "console (default no)."),
                                          QStringLiteral("yes|no"));
    const QCommandLineOption historyServer(QStringLiteral("history-server"),
                                           QStringLiteral("The agency's shared history for this start; overrides "
                                                          "[HISTORY]."),
                                           QStringLiteral("postgresql://USER[:PASSWORD]@HOST:PORT/DATABASE"));
    parser.addOptions({programDir, site, updateHost, caFile, updateAnswer, historyServer});

    const QString usage = usageText(parser, programName);
    CommandLine line;
    auto refuse = [&](const QString &reason) {
        line.exitCode = 2;
        line.output = programName + QStringLiteral(": ") + reason + u'\n' + usage;
        return line;
    };
    if (!parser.parse(args))
        return refuse(parser.errorText());
    if (!parser.positionalArguments().isEmpty())
        return refuse(QStringLiteral("unexpected argument '") + parser.positionalArguments().first() + u'\'');
    if (parser.isSet(standard.help)) {
        line.exitCode = 0;
        line.output = usage;
        return line;
    }
    if (parser.isSet(standard.version)) {
        line.exitCode = 0;
        line.output = programName + u' ' + QStringLiteral(VELARION_VERSION) + u'\n';
        return line;
    }
    Options &o = line.options;
    o.programDir = parser.value(programDir);
    o.site = parser.value(site);
    o.updateHost = parser.value(updateHost);
    o.caFile = parser.value(caFile);
    if (parser.isSet(historyServer)) {
        o.historyServer = parser.value(historyServer);
        try {
            parseHistoryServerUri(o.historyServer);
        } catch (const VelarionError &e) {
            return refuse(QStringLiteral("--history-server: ") + e.message());
        }
    }
    if (parser.isSet(updateAnswer)) {
        const QString answer = parser.value(updateAnswer);
        if (answer != u"yes" && answer != u"no")
            return refuse(QStringLiteral("--update-answer takes yes or no"));
        o.updateAnswer = answer == u"yes";
    }
    return line;
}

void printCommandLineOutput(const CommandLine &line)
{
    print(line.exitCode == 0 ? stdout : stderr, line.output);
}

QStringList argumentsOf(int argc, char **argv)
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    return args;
}

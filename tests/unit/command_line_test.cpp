// The command line of both programs: help, version, refusals and what each option sets.

#include "engine/options.h"

#include <gtest/gtest.h>

namespace {

// exitCode −1 means the options parsed and the program goes on; 0 and 2 mean it stops with that
// code after printing `output`.
struct CommandCase {
    QStringList args;
    int exitCode;
    const char *output;  // part of what is printed
};

TEST(CommandLine, HelpVersionAndRefusals)
{
    const QString v = QStringLiteral("velarion");
    // Help and version exit with 0 and every refusal with 2. The last case's empty text matches
    // any output, so it checks only that parsing goes on.
    const std::vector<CommandCase> cases = {
        {{v, QStringLiteral("--help")}, 0, "Usage: velarion [options]"},
        {{v, QStringLiteral("-h")}, 0, "--program-dir <dir>"},
        {{v, QStringLiteral("--version")}, 0, "velarion " VELARION_VERSION "\n"},
        {{v, QStringLiteral("--bogus")}, 2, "velarion: Unknown option 'bogus'.\nUsage: velarion"},
        {{v, QStringLiteral("--site")}, 2, "Missing value after '--site'."},
        {{v, QStringLiteral("--update-answer"), QStringLiteral("maybe")}, 2, "--update-answer takes yes or no"},
        {{v, QStringLiteral("stray")}, 2, "unexpected argument 'stray'"},
        {{v, QStringLiteral("--site"), QStringLiteral("http://x")}, -1, ""},
    };
    for (const CommandCase &c : cases) {
        const CommandLine line = parseCommandLine(c.args, v, QStringLiteral("Test."));
        // The joined arguments name the failing case in the message.
        EXPECT_EQ(line.exitCode, c.exitCode) << c.args.join(u' ').toStdString();
        EXPECT_TRUE(line.output.contains(QString::fromUtf8(c.output))) << line.output.toStdString();
    }
}

TEST(CommandLine, OptionsKeepTheirMeaning)
{
    // Every option that takes a value is given one, and "yes" after --update-answer must set it to
    // true.
    const CommandLine line = parseCommandLine(
        {QStringLiteral("velarion-console"), QStringLiteral("--program-dir"), QStringLiteral("/p"), QStringLiteral("--site"),
         QStringLiteral("http://s"), QStringLiteral("--update-host"), QStringLiteral("u:1"), QStringLiteral("--ca-file"),
         QStringLiteral("ca.pem"), QStringLiteral("--update-answer"), QStringLiteral("yes")},
        QStringLiteral("velarion-console"), QString());
    // With a refusal the options would not be meaningful, so the test stops here.
    ASSERT_EQ(line.exitCode, -1);
    EXPECT_EQ(line.options.programDir, QStringLiteral("/p"));
    EXPECT_EQ(line.options.site, QStringLiteral("http://s"));
    EXPECT_EQ(line.options.updateHost, QStringLiteral("u:1"));
    EXPECT_EQ(line.options.caFile, QStringLiteral("ca.pem"));
    EXPECT_TRUE(line.options.updateAnswer);
}

} // namespace

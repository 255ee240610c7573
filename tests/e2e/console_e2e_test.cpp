// velarion-console as a user's script drives it: a real process against the simulated site.

#include "console_process.h"
#include "demo_site.h"
#include "temp_program_dir.h"
#include "test_files.h"
#include "wait_until.h"
#include "core/codepage.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

#ifdef Q_OS_UNIX
#include <csignal>
#endif

namespace {

// The ways a console program is asked from outside to end. SIGTERM goes through QProcess; the
// others exist on Unix only (on Windows, Ctrl+C and a closed console window are console
// control events, which reach only a process sharing the test's console).
enum class StopRequest { terminate, interrupt, hangUp };

// On Unix all three ways of asking a console program to end are tried; elsewhere the list is
// empty, so the test that loops over it skips itself instead of passing with nothing checked.
QList<StopRequest> stopRequests()
{
#ifdef Q_OS_UNIX
    return {StopRequest::terminate, StopRequest::interrupt, StopRequest::hangUp};
#else
    return {};
#endif
}

// Asks the console to end and waits for its end.
void requestStop(ConsoleProcess &console, StopRequest request)
{
    // Only terminate returns without calling waitForEnd here; the two signals sent through kill
    // fall through to the wait below.
    switch (request) {
    case StopRequest::terminate:
        console.terminate();  // SIGTERM
        return;
#ifdef Q_OS_UNIX
    // The signal goes straight to the child's process id, as a terminal would send it; QProcess
    // offers no call for SIGINT or SIGHUP.
    case StopRequest::interrupt:
        ::kill(pid_t(console.processId()), SIGINT);
        break;
    case StopRequest::hangUp:
        ::kill(pid_t(console.processId()), SIGHUP);
        break;
#else
    // Only terminate exists off Unix, and stopRequests gives nothing there, so this branch is
    // never reached in practice.
    default:
        break;
#endif
    }
    // The console has to end on its own after the signal; the exit status and code are checked by
    // the caller.
    EXPECT_TRUE(console.waitForEnd());
}

// Empty when the variable is unset, in which case the processes started from it cannot run.
QString consolePath()
{
    return qEnvironmentVariable("VELARION_CONSOLE");
}

// exitCode stays -1 unless the console's end is read.
struct Result {
    int exitCode = -1;
    QStringList events;
};

// Runs the console on a whole script to its end.
Result runConsole(const QStringList &args, const QByteArray &script)
{
    // The whole script is written at once: the console reads it line by line, so each command runs
    // only after the previous one has answered or failed.
    ConsoleProcess console(args);
    console.send(script);
    Result r;
    // endOfInput's value is taken as the process's exit code, and the events are copied only after
    // it returns, so they hold everything the console printed.
    r.exitCode = console.endOfInput();
    r.events = console.events;
    return r;
}

// The one log file a fresh program folder holds (the process's clock, not ours, names it).
QString theLogFile(const TempProgramDir &dir)
{
    // A fresh folder has had one start, so one log file; with several the first listed is used and
    // the expectation above fails, and with none the empty path makes the reads that follow find
    // nothing.
    const QDir logs(dir.file(QStringLiteral("logs")));
    const QStringList files = logs.entryList({QStringLiteral("*.log")}, QDir::Files);
    EXPECT_EQ(files.size(), 1) << files.join(u' ').toStdString();
    return files.isEmpty() ? QString() : logs.filePath(files.first());
}

// Keeps the events that start with prefix, without it: "state sentCount=2" with prefix "state "
// gives "sentCount=2".
QStringList withPrefix(const QStringList &events, const QString &prefix)
{
    QStringList out;
    for (const QString &e : events) {
        if (e.startsWith(prefix))
            out << e.mid(prefix.size());
    }
    return out;
}

// Log events without their time stamp and profile part.
QStringList logMessages(const QStringList &events)
{
    // Each message is cut after the first "): ", so "12:00:01 (C100200): text" gives "text"; a
    // line without that mark is kept whole.
    QStringList out;
    for (const QString &line : withPrefix(events, QStringLiteral("log "))) {
        const qsizetype cut = line.indexOf(QStringLiteral("): "));
        out << (cut >= 0 ? line.mid(cut + 3) : line);
    }
    return out;
}

// Every start in these tests gets this update host, so no start asks a real server for updates.
const QStringList quietUpdate = {QStringLiteral("--update-host"), QStringLiteral("127.0.0.1:9")};

// The program folder, the simulated site's address and the quiet update host: the arguments of
// every start against the site.
QStringList siteArgs(const TempProgramDir &dir, const demo::DemoSite &site)
{
    return QStringList{QStringLiteral("--program-dir"), dir.path(), QStringLiteral("--site"),
                       QString::fromStdString(site.baseUrl())} + quietUpdate;
}

// The values typed at one start are written to velarion.ini at the close and read back at the next
// start unchanged.
TEST(ConsoleE2E, SettingsAreStoredAndReadBack)
{
    TempProgramDir dir;
    const QStringList args = QStringList{QStringLiteral("--program-dir"), dir.path()} + quietUpdate;
    const Result first = runConsole(args, "id C100200\npassword secret\nphoto 2\nage-from 25\nquit\n");
    EXPECT_EQ(first.exitCode, 0);
    EXPECT_TRUE(first.events.contains(QStringLiteral("ok photo")));
    const QByteArray ini = readFile(dir.file(QStringLiteral("velarion.ini")));
    // The file is written with CRLF line ends; the password is not stored as typed, and the age
    // bounds are stored in the program's own numbering, not as the typed 25.
    for (const char *line : {"girlId=C100200\r\n", "paflkqyb=GQdLKgZ2z0WoYTHS555cuU==\r\n", "sendWithPhoto=2\r\n",
                             "ageFrom=7\r\n", "ageTo=81\r\n"})
        EXPECT_TRUE(ini.contains(line)) << line << "\n" << ini.constData();
    // The log is written in the local ANSI code page, so it is read back through fromAnsi; each
    // start opens it with a line of 50 "=" signs.
    const QString log = fromAnsi(readFile(theLogFile(dir)));
    EXPECT_TRUE(log.startsWith(QString(50, u'=') + QStringLiteral("\r\n")));
    EXPECT_TRUE(log.contains(QStringLiteral(" текущая версия программы: ")));

    // The second start reads them back: its close writes the same values again.
    const Result second = runConsole(args, "state\nquit\n");
    // The second start changes nothing, so its close writes the ini byte for byte as the first one
    // left it.
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_TRUE(second.events.contains(QStringLiteral("ok state")));
    EXPECT_EQ(readFile(dir.file(QStringLiteral("velarion.ini"))), ini);
}

// A program folder of 65 characters, trailing slash included, is accepted; one of 66 is refused
// with one message and exit code 1.
TEST(ConsoleE2E, LongProgramFolderIsRefused)
{
    TempProgramDir base;
    for (int length : {65, 66}) {
        QString folder = base.path();  // the length counts the folder's trailing slash
        // The base path is padded with x's to length minus one, then the slash is added: a base of
        // 8 characters gets 56 x's, 8 + 56 + 1 = 65.
        folder += QString(length - 1 - folder.size(), u'x') + u'/';
        ASSERT_EQ(folder.size(), length);
        // The folder is made first, so only its length, not its absence, can cause the refusal.
        QDir().mkpath(folder);
        const Result r = runConsole(QStringList{QStringLiteral("--program-dir"), folder} + quietUpdate, "quit\n");
        if (length == 65) {
            EXPECT_EQ(r.exitCode, 0);
        } else {
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(withPrefix(r.events, QStringLiteral("message ")).size(), 1) << r.events.join(u'\n').toStdString();
        }
    }
}

// A working day: log in, tick two templates, run until the profile's maximum of 2 mails, then
// compare the console's state before and after the run with what the site received.
TEST(ConsoleE2E, WorkingDayAgainstTheSite)
{
    demo::Scenario scenario;
    scenario.men = {{"John Smith", "M1001", true}, {"Peter Brown", "M1002", false}, {"Ivan Petrov", "M1003", true}};
    scenario.templates = {{"AT0001", "A - Mail category", "Hello there", 1},
                          {"AT0002", "B - Virtual Gift category", "A rose for you", 1}};
    scenario.profileMax = 2;
    demo::DemoSite site(scenario);
    site.start(0);
    TempProgramDir dir;
    const QStringList args = siteArgs(dir, site);
    const Result r = runConsole(args, "id C100200\npassword secret\nwait-captcha\ncode 4711\nget-templates\n"
                                      "tick 0\ntick 1\nstate\nstart\nwait-run\nstate\nquit\n");
    EXPECT_EQ(r.exitCode, 0);
    for (const char *ok : {"ok wait-captcha", "ok get-templates", "ok tick", "ok start", "ok wait-run"})
        EXPECT_TRUE(r.events.contains(QString::fromLatin1(ok))) << ok;
    EXPECT_EQ(withPrefix(r.events, QStringLiteral("template ")).size(), 2);
    const QStringList states = withPrefix(r.events, QStringLiteral("state "));
    // The first state line comes before start, the second after wait-run, once the run has halted
    // on its two mails.
    ASSERT_EQ(states.size(), 2);
    EXPECT_TRUE(states[0].contains(QStringLiteral("selectedTemplateCount=2")));
    EXPECT_TRUE(states[0].contains(QStringLiteral("startEnabled=1")));
    EXPECT_TRUE(states[1].contains(QStringLiteral("sentCount=2")));
    EXPECT_TRUE(states[1].contains(QStringLiteral("runHalted=1")));
    EXPECT_FALSE(withPrefix(r.events, QStringLiteral("mark ")).isEmpty());
    // A status line is shown after the first mail, so one of them reads one sent and none refused.
    EXPECT_TRUE(withPrefix(r.events, QStringLiteral("status ")).contains(QStringLiteral("отправлено: 1, не отправлено: 0")));
    EXPECT_TRUE(logMessages(r.events).contains(QStringLiteral("Отправка остановлена. Отправлено: 2, не отправлено: 0")));
    EXPECT_EQ(site.sentMails().size(), 2u);
}

// The README's example against the demo's own scenario: the run ends by itself.
// The README's example: log in to the demo scenario, tick a template, run until the run ends.
const QByteArray demoRun = "id C100200\npassword secret\nwait-captcha\ncode 4711\nget-templates\ntick 0\nstart\nwait-run\n";

// The demo scenario ends the run by itself on exhausted quotas, after five mails sent and two
// refused; no stop command is needed.
TEST(ConsoleE2E, ReadmeExampleEndsByItselfAgainstTheDemoScenario)
{
    demo::DemoSite site(demo::DemoSite::demoScenario());
    site.start(0);
    TempProgramDir dir;
    const Result r = runConsole(siteArgs(dir, site), demoRun + "quit\n");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.events.contains(QStringLiteral("ok wait-run"))) << r.events.join(u'\n').toStdString();
    EXPECT_EQ(withPrefix(r.events, QStringLiteral("run-summary ")),
              QStringList{QStringLiteral("sent=5 notSent=2 failed=0 reason=quotas")});
}

// `stats` also tells how each profile's last run ended, by its code and in words.
TEST(ConsoleE2E, StatsNamesHowTheLastRunEndedInWords)
{
    demo::DemoSite site(demo::DemoSite::demoScenario());
    site.start(0);
    TempProgramDir dir;
    // stats is asked before and after the run, yet one last-run line is expected: before the run
    // none is shown.
    const Result r = runConsole(siteArgs(dir, site), "stats\n" + demoRun + "stats\nquit\n");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(withPrefix(r.events, QStringLiteral("last-run ")),
              QStringList{QStringLiteral("C100200 reason=quotas квоты выбранных шаблонов исчерпаны")})
        << r.events.join(u'\n').toStdString();
}

// Two profiles in one console: the further one's events carry "@ID ", each runs on its own.
TEST(ConsoleE2E, TwoProfilesWorkSideBySide)
{
    // The second account may send one mail, the first profile two: each run ends on its own
    // profile's maximum.
    demo::Scenario scenario;
    scenario.men = {{"John Smith", "M1001", true}, {"Peter Brown", "M1002", false}};
    scenario.templates = {{"AT0001", "A - Mail category", "Hello there", 1}};
    scenario.profileMax = 2;
    scenario.accounts.push_back(demo::Account{"C100201", "secret2", -1, -1, 1});
    demo::DemoSite site(scenario);
    site.start(0);
    TempProgramDir dir;
    // id C100299 is refused for the further profile, whose id was set by the profile command; a
    // bare profile switches back to the first; close-profile on the first is refused because only
    // further profiles can be closed.
    const Result r = runConsole(siteArgs(dir, site),
                                "id C100200\npassword secret\nwait-captcha\ncode 4711\nget-templates\ntick 0\n"
                                "profile C100201\nid C100299\npassword secret2\nwait-captcha\ncode 4711\nget-templates\n"
                                "tick 0\nstart\nwait-run\nprofile\nstart\nwait-run\nprofiles\nprofile C100200\n"
                                "close-profile C100200\nclose-profile C100201\nprofiles\nquit\n");
    EXPECT_EQ(r.exitCode, 0);
    const QString all = r.events.join(u'\n');
    for (const char *event : {"ok profile", "@C100201 ok wait-captcha", "@C100201 ok get-templates", "@C100201 ok wait-run",
                              "@C100201 run-summary sent=1 notSent=0 failed=0 reason=profile-maximum", "ok wait-run",
                              "run-summary sent=2 notSent=0 failed=0 reason=profile-maximum", "ok close-profile"})
        EXPECT_TRUE(r.events.contains(QString::fromUtf8(event))) << event << "\n" << all.toStdString();
    // A further profile's captcha picture carries its id in the file name, so two profiles waiting
    // at once do not overwrite each other's picture.
    EXPECT_TRUE(r.events.contains(QStringLiteral("@C100201 captcha ") + dir.file(QStringLiteral("captcha-C100201.png"))));
    EXPECT_TRUE(QFileInfo::exists(dir.file(QStringLiteral("captcha-C100201.png"))));
    EXPECT_TRUE(r.events.contains(QStringLiteral("@C100201 error id: ID этой анкеты задан командой profile и не меняется.")));
    EXPECT_TRUE(r.events.contains(QStringLiteral("error close-profile: Дополнительная анкета C100200 не открыта.")));
    // Three profile lines: two from the first listing, one from the second, after C100201 was
    // closed.
    EXPECT_EQ(withPrefix(r.events, QStringLiteral("profile ")),
              (QStringList{QStringLiteral("C100200 state=logged-out sent=2 notSent=0 failed=0"),
                           QStringLiteral("C100201 state=logged-out sent=1 notSent=0 failed=0"),
                           QStringLiteral("C100200 state=logged-out sent=2 notSent=0 failed=0")}))
        << all.toStdString();
    for (const QString &line : withPrefix(r.events, QStringLiteral("@C100201 log ")))
        EXPECT_TRUE(line.contains(QStringLiteral(" (C100201): "))) << line.toStdString();
    // Closing the further profile removes its table of templates.
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("tpl/C100201.db"))));
    // One log file for both, every line naming its profile.
    const QString log = fromAnsi(readFile(theLogFile(dir)));
    EXPECT_TRUE(log.contains(QStringLiteral(" (C100201): ")));
    EXPECT_TRUE(log.contains(QStringLiteral(" (C100200): ")));
    int sentBySecond = 0;
    for (const demo::SentMail &m : site.sentMails())
        sentBySecond += m.womanId == "C100201";
    EXPECT_EQ(sentBySecond, 1);
}

TEST(ConsoleE2E, InputCommandsAreRefusedDuringARun)
{
    demo::Scenario scenario;
    scenario.men = {{"John Smith", "M1001", true}};
    scenario.templates = {{"AT0001", "A - Mail category", "Hello there", 1}};
    demo::DemoSite site(scenario);
    site.start(0);
    // The first request to this page, the login's, passes; the run's search is held at the gate,
    // so the run is surely going when id is sent.
    site.closeGate("/lady/online.php", 1);  // the run's search waits for its answer (the first is the login's)
    TempProgramDir dir;
    ConsoleProcess console(siteArgs(dir, site));
    console.send("id C100200\npassword secret\nwait-captcha\ncode 4711\nget-templates\ntick 0\nstart\n");
    ASSERT_TRUE(console.waitFor(QStringLiteral("ok start"))) << console.all().toStdString();
    // Waiting until a request is held makes sure the run has reached the site before the refused
    // command.
    ASSERT_TRUE(waitUntil([&site] { return site.waitingAtGate("/lady/online.php") > 0; }));
    console.send("id C999999\n");
    EXPECT_TRUE(console.waitFor(QStringLiteral("error id: Во время рассылки команда id недоступна. Остановите рассылку командой stop.")))
        << console.all().toStdString();
    // The gate is opened before stop, so the held search can end and the run can stop.
    site.openGate("/lady/online.php");
    console.send("stop\nwait-run\nquit\n");
    EXPECT_EQ(console.endOfInput(), 0);
    // The refused id left the stored profile id as it was.
    EXPECT_TRUE(readFile(dir.file(QStringLiteral("velarion.ini"))).contains("girlId=C100200"));
}

// SIGTERM, SIGINT and SIGHUP (the terminal closed) close the main window the normal way: the run
// stops with its logout, the settings are saved, the profile's table is removed, the exit code is 0.
TEST(ConsoleE2E, StopSignalsCloseTheProgramNormally)
{
    // Without Unix signals the loop below would check nothing, so the test is skipped with its
    // reason.
    if (stopRequests().isEmpty())
        GTEST_SKIP() << "a console program is asked to end by console control events here";
    for (const StopRequest request : stopRequests()) {
        demo::Scenario scenario;
        scenario.men = {{"John Smith", "M1001", true}};
        scenario.templates = {{"AT0001", "A - Mail category", "Hello there", 1}};
        demo::DemoSite site(scenario);
        site.start(0);
        TempProgramDir dir;
        ConsoleProcess console(siteArgs(dir, site));
        console.send("id C100200\npassword secret\nwait-captcha\ncode 4711\nget-templates\ntick 0\nstart\n");
        ASSERT_TRUE(console.waitFor(QStringLiteral("ok start"))) << console.all().toStdString();
        requestStop(console, request);
        EXPECT_EQ(console.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(console.exitCode(), 0);
        // The logout line shows the run was stopped the normal way before the program ended.
        EXPECT_TRUE(console.all().contains(QStringLiteral("разлогинились"))) << console.all().toStdString();
        EXPECT_TRUE(readFile(dir.file(QStringLiteral("velarion.ini"))).contains("girlId=C100200"));
        // The profile's template table is removed at a normal close, so its absence shows the
        // close ran to its end.
        EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("tpl/C100200.db"))));
    }
}

// One copy of the program per program folder: a second one is refused with the folder named and
// ends with 1, leaving the first one's files alone; a copy killed outright leaves no lock behind.
TEST(ConsoleE2E, SecondCopyOnOneFolderIsRefused)
{
    // The second copy is started only after the first has answered a command, so the first surely
    // holds the folder.
    TempProgramDir dir;
    const QStringList args = QStringList{QStringLiteral("--program-dir"), dir.path(), QStringLiteral("--update-host"),
                                         QStringLiteral("127.0.0.1:9")};
    ConsoleProcess first(args);
    first.send("state\n");
    ASSERT_TRUE(first.waitFor(QStringLiteral("ok state"))) << first.all().toStdString();

    const Result second = runConsole(args, "id C100999\nquit\n");
    EXPECT_EQ(second.exitCode, 1);
    const QStringList messages = withPrefix(second.events, QStringLiteral("message "));
    ASSERT_EQ(messages.size(), 1) << second.events.join(u'\n').toStdString();
    EXPECT_TRUE(messages[0].startsWith(QStringLiteral("Программа уже запущена из папки"))) << messages[0].toStdString();
    EXPECT_TRUE(messages[0].contains(dir.path())) << messages[0].toStdString();
    // The refused copy did not write its id into the first copy's settings.
    EXPECT_FALSE(readFile(dir.file(QStringLiteral("velarion.ini"))).contains("C100999"));

    // A copy killed outright cannot clean up, yet the next start on the folder ends with 0.
    first.kill();
    const Result third = runConsole(args, "quit\n");
    EXPECT_EQ(third.exitCode, 0) << third.events.join(u'\n').toStdString();
}

// --help and --version need no display and no program folder; a bad option ends with 2.
TEST(CommandLineE2E, HelpVersionAndBadOptions)
{
    // Both the console and the window program are checked with the same options and the display
    // variables removed.
    for (const QString &program : {consolePath(), qEnvironmentVariable("VELARION_GUI")}) {
        const QString name = QFileInfo(program).fileName();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        auto run = [&](const QStringList &args, QByteArray *out, QByteArray *err) {
            QProcess p;
            p.setProcessEnvironment(env);
            p.start(program, args);
            // Each call waits up to 30 seconds for the process to end; out and err are overwritten
            // on every call.
            EXPECT_TRUE(p.waitForFinished(30000));
            *out = p.readAllStandardOutput();
            *err = p.readAllStandardError();
            return p.exitCode();
        };
        QByteArray out, err;
        EXPECT_EQ(run({QStringLiteral("--help")}, &out, &err), 0) << name.toStdString();
        EXPECT_TRUE(out.startsWith("Usage: " + name.toUtf8() + " [options]")) << out.toStdString();
        if (program == consolePath()) {
            EXPECT_TRUE(out.contains("The command help lists the commands")) << out.toStdString();
        }
        EXPECT_EQ(run({QStringLiteral("--version")}, &out, &err), 0);
        // VELARION_VERSION is a string macro joined to the literals at compile time, so the line
        // is the file name, a space, the version and a newline.
        EXPECT_EQ(out, name.toUtf8() + " " VELARION_VERSION "\n");
        // An unknown option and an option without its value both end with code 2 and the usage on
        // standard error.
        EXPECT_EQ(run({QStringLiteral("--frobnicate")}, &out, &err), 2);
        EXPECT_TRUE(err.contains("Unknown option 'frobnicate'")) << err.toStdString();
        EXPECT_TRUE(err.contains("Usage: "));
        EXPECT_EQ(run({QStringLiteral("--program-dir")}, &out, &err), 2);
        EXPECT_TRUE(err.contains("Missing value after '--program-dir'")) << err.toStdString();
    }
}

// Without any display the window program exits with 1, names the console program on standard
// error, and writes no settings.
TEST(WindowE2E, WithoutADisplayItPointsToTheConsoleAndEndsWithOne)
{
    TempProgramDir dir;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QLatin1String(name));
    p.setProcessEnvironment(env);
    p.start(qEnvironmentVariable("VELARION_GUI"), QStringList{QStringLiteral("--program-dir"), dir.path()} + quietUpdate);
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 1);
    EXPECT_TRUE(QString::fromUtf8(p.readAllStandardError()).contains(QStringLiteral("velarion-console")));
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("velarion.ini"))));
}

TEST(WindowE2E, SigtermClosesTheMainWindowNormally)
{
    TempProgramDir dir;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the window start without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    // The site address points at a local port where no site is expected, so the window has no site
    // to reach.
    p.start(qEnvironmentVariable("VELARION_GUI"),
            QStringList{QStringLiteral("--program-dir"), dir.path(), QStringLiteral("--site"), QStringLiteral("http://127.0.0.1:9")}
                + quietUpdate);
    // After the start, the test polls every 20 ms until the settings file exists or the process
    // ends.
    ASSERT_TRUE(p.waitForStarted(10000));
    // Started once the settings file is there.
    while (!QFile::exists(dir.file(QStringLiteral("velarion.ini"))) && !p.waitForFinished(20)) {
    }
    // A process that ended before writing its settings fails here rather than at terminate.
    ASSERT_EQ(p.state(), QProcess::Running);
    p.terminate();
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    // The settings written at the close after SIGTERM show the main window was closed the normal
    // way.
    EXPECT_TRUE(readFile(dir.file(QStringLiteral("velarion.ini"))).contains("sendWithPhoto=0"));
}

} // namespace

// The runs going when the program ended, closed by quit or cut short by a kill, start again on
// resume-day once their profiles are logged in again; a further profile ticks its templates
// again by itself, the first one only when told to remember them.
TEST(ConsoleE2E, ResumeDayRestartsTheRunsGoingAtTheLastEnd)
{
    enum class End { quit, kill };
    // Both endings are tried: a normal quit and a kill that leaves no chance to clean up.
    for (const End end : {End::quit, End::kill}) {
        SCOPED_TRACE(end == End::quit ? "quit" : "kill");
        demo::Scenario scenario;
        scenario.men = {{"John Smith", "M1001", true}, {"Peter Brown", "M1002", true}};
        scenario.templates = {{"AT0001", "A - Mail category", "Hello there", 1}};
        scenario.profileMax = -1;
        scenario.manDailyLimit = -1;
        scenario.alreadySentAnswer = false;
        scenario.accounts.push_back(demo::Account{"C100201", "secret2", -1, -1, -1});
        demo::DemoSite site(scenario);
        site.start(0);
        TempProgramDir dir;
        {
            // Both mail with a long pause between letters: still going when the program ends.
            ConsoleProcess console(siteArgs(dir, site));
            console.send("id C100200\npassword secret\nwait-captcha\ncode 4711\nget-templates\ntick 0\npace 600 600\n"
                         "profile C100201\npassword secret2\nwait-captcha\ncode 4711\nget-templates\ntick 0\n"
                         "pace 600 600\nstart\nprofile\nstart\n");
            ASSERT_TRUE(console.waitFor(QStringLiteral("@C100201 ok start"))) << console.all().toStdString();
            ASSERT_TRUE(console.waitFor(QStringLiteral("ok start"))) << console.all().toStdString();
            // One mail from each profile shows both runs are going; the pause of 600 seconds keeps
            // them going when the program ends.
            ASSERT_TRUE(waitUntil([&site] { return site.sentMails().size() >= 2; }));
            if (end == End::quit)
                console.finish();
            else
                console.kill();
        }
        ConsoleProcess console(siteArgs(dir, site));
        // resume-day is asked three times: before either profile is logged in, after both are, and
        // after the further profile's run has been stopped.
        console.send("resume-day\nwait-captcha\ncode 4711\nget-templates\nprofile C100201\nwait-captcha\n"
                     "code 4711\nget-templates\nresume-day\nstop\nwait-run\nresume-day\nquit\n");
        EXPECT_EQ(console.endOfInput(), 0);
        const QString all = console.all();
        // Only the further profile is resumed, as it ticks its templates again by itself; the
        // first, not told to remember them, has nothing ticked to run with.
        EXPECT_EQ(withPrefix(console.events, QStringLiteral("resumed ")),
                  (QStringList{QStringLiteral("none"), QStringLiteral("C100201"), QStringLiteral("none")}))
            << all.toStdString();
        EXPECT_EQ(withPrefix(console.events, QStringLiteral("ok resume-day")).size(), 3) << all.toStdString();
        EXPECT_TRUE(console.events.contains(QStringLiteral("@C100201 ok stop"))) << all.toStdString();
    }
}

// captchas: one line per profile waiting for its code, in the profiles' order, each with the
// file its picture is in; a profile logged in is not listed.
TEST(ConsoleE2E, CaptchasListsTheProfilesWaitingForACode)
{
    demo::Scenario scenario;
    scenario.templates = {{"AT0001", "A - Mail category", "Hello there", 1}};
    scenario.accounts.push_back(demo::Account{"C100201", "secret2", -1, -1, -1});
    scenario.accounts.push_back(demo::Account{"C100202", "secret3", -1, -1, -1});
    demo::DemoSite site(scenario);
    site.start(0);
    TempProgramDir dir;
    // captchas is asked twice: first before any profile has started its login, then when two
    // profiles wait for a code and C100202 has logged in.
    const Result r = runConsole(siteArgs(dir, site),
                                "captchas\nid C100200\nwait-captcha\nprofile C100201\nwait-captcha\nprofile C100202\n"
                                "wait-captcha\npassword secret3\ncode 4711\nget-templates\ncaptchas\nquit\n");
    EXPECT_EQ(r.exitCode, 0);
    const QString all = r.events.join(u'\n');
    // Only the second captchas lists profiles: the first profile's picture is captcha.png, a
    // further one's carries its id, and the logged-in C100202 is left out.
    EXPECT_EQ(withPrefix(r.events, QStringLiteral("captcha-wait ")),
              (QStringList{QStringLiteral("C100200 ") + dir.file(QStringLiteral("captcha.png")),
                           QStringLiteral("C100201 ") + dir.file(QStringLiteral("captcha-C100201.png"))}))
        << all.toStdString();
    EXPECT_EQ(withPrefix(r.events, QStringLiteral("ok captchas")).size(), 2) << all.toStdString();
}

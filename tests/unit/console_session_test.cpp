// velarion-console's commands in process: the list of commands, the age arguments, and the
// refusals and failures it reports in Russian with console commands as the advice.

#include "console/console_session.h"
#include "console/console_texts.h"
#include "console/console_view.h"
#include "engine/operator_errors.h"
#include "core/profile_id.h"
#include "engine/velarion.h"
#include "storage/settings.h"
#include "engine_fixture.h"
#include "full_disk.h"
#include "profile_ids.h"
#include "temp_program_dir.h"
#include "test_files.h"

#include <QDir>
#include <QRegularExpression>
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Runs the session to its end and the program to its close.
QCoro::Task<> runToClose(ConsoleSession *session, Velarion *app)
{
    // run() returns at quit or end of input. Waiting for the close task then makes sure the
    // program has closed before the test destroys it.
    co_await session->run();
    co_await app->tasks().waitFor(TaskName::close);
}

// A console on a fresh program folder, against the simulated site (or, with siteUrl, elsewhere),
// on virtual time.
class Console {
public:
    // A non-empty siteUrl sends the program elsewhere while the simulated site still runs.
    explicit Console(demo::Scenario scenario = EngineFixture::defaultScenario(), const QString &siteUrl = {})
        : site(std::move(scenario)), view([this](const QString &line) { events << line; })
    {
        site.start(0);
        Options options = dir.options();
        // Without an override, the program talks to the simulated site.
        options.site = siteUrl.isEmpty() ? QString::fromStdString(site.baseUrl()) : siteUrl;
        // Update checks point at a local address, and the update timer is stopped below, so no
        // check runs during a test.
        options.updateHost = QStringLiteral("127.0.0.1:9");
        // Clock readings come from the system clock, while the engine's timers run on `time`,
        // which only run() moves.
        app = std::make_unique<Velarion>(view, options, systemClock(), time);
        // run() reaches the current profile's captcha timer through this pointer.
        view.session = &app->first();
        view.captchaFile = dir.file(QStringLiteral("captcha.png"));
        EXPECT_TRUE(app->start());
        app->updateTimer.stop();
        // The session is made only after the program has started.
        session = std::make_unique<ConsoleSession>(*app, view);
    }
    ~Console()
    {
        // The session goes first, and the view forgets the profile before the program that owns it
        // is destroyed. The site stops last, once nothing is left to call it.
        session.reset();
        view.session = nullptr;
        app.reset();
        site.stop();
    }

    // Runs the commands, then the end of input, to the program's close (tests only: this spins
    // an event loop). The events printed. Before a wait-captcha, once every command before it
    // has answered, the captcha timer's interval passes, as the operator waits for the picture;
    // nothing else moves the engine's time.
    QStringList run(const QStringList &commands)
    {
        // The session is already running when the first line arrives.
        QCoro::Task<> running = runToClose(session.get(), app.get());
        int fed = 0;
        for (const QString &c : commands) {
            if (c == QStringLiteral("wait-captcha")) {
                // An answer is an "ok" or "error" line, so this waits until every command fed so
                // far has answered. On time-out it records a failure and goes on.
                if (!waitUntil([&] { return answers() == fed; }))
                    ADD_FAILURE() << "commands unanswered: " << events.join(u'\n').toStdString();
                ProfileSession &profile = *view.session;
                // The timer may not be running, for example when no captcha was asked for; then
                // time stays where it is.
                if (profile.captchaTimer.isActive())
                    time.advance(std::chrono::milliseconds(profile.captchaTimer.interval()));
            }
            // wait-captcha is still fed to the session after the wait.
            session->addLine(c);
            ++fed;
        }
        // End of input closes the program as quit does, which lets `running` finish.
        session->endOfInput();
        // This spins the event loop until the program has closed, so `events` holds everything
        // that was printed.
        QCoro::waitFor(std::move(running));
        return events;
    }

    // Every command but quit answers with one line, "ok command" or "error command: why".
    int answers() const
    {
        // Lines such as "help …" or "log …" are not answers and are not counted.
        return int(std::count_if(events.cbegin(), events.cend(), [](const QString &e) {
            return e.startsWith(QStringLiteral("ok ")) || e.startsWith(QStringLiteral("error "));
        }));
    }

    // This is the raw settings file, or "<missing>" if it was never written.
    QByteArray ini() const { return readFile(dir.file(QStringLiteral("velarion.ini"))); }

    // Declared first, the virtual time is built before the program and destroyed after it.
    VirtualTime time;
    TempProgramDir dir;
    demo::DemoSite site;
    QStringList events;
    ConsoleView view;
    std::unique_ptr<Velarion> app;
    std::unique_ptr<ConsoleSession> session;
};

QString joined(const QStringList &events)
{
    return events.join(u'\n');
}

TEST(ConsoleHelp, ListsEveryCommandOnOneLineEach)
{
    Console console;
    // Each help line arrives as its own event, "help " followed by the line.
    const QStringList events = console.run({QStringLiteral("help")});
    QStringList lines;
    for (const QString &e : events) {
        if (e.startsWith(QStringLiteral("help ")))
            lines << e.mid(5);
    }
    // The lines match helpLines() in content and in order.
    EXPECT_EQ(lines, ConsoleSession::helpLines());
    // As operators' scripts and notes have always read it: a command with two usages has two
    // lines, one without arguments only its name.
    ASSERT_EQ(lines.size(), 42);
    EXPECT_EQ(lines.first(), QStringLiteral("id ID — ID анкеты: латинская буква C и шесть цифр; по нему запрашивается картинка с кодом"));
    EXPECT_EQ(lines.mid(16, 3),
              QStringList({QStringLiteral("stats [YYYY-MM-DD] [scope=agency] — итоги дня из истории (без даты — сегодня; "
                                          "scope=agency — всё агентство с сервера истории)"),
                           QStringLiteral("profile ID — сделать анкету ID текущей, открыв её, если она новая"),
                           QStringLiteral("profile — вернуться к первой анкете")}));
    EXPECT_EQ(lines.last(), QStringLiteral("quit — закрыть программу (как и конец ввода)"));
    EXPECT_TRUE(events.contains(QStringLiteral("ok help")));
    QStringList named;
    for (const QString &line : lines) {
        EXPECT_TRUE(line.contains(QStringLiteral(" — "))) << line.toStdString();
        // The command's name is the first word of its line, before its arguments and the " — ".
        named << line.section(u' ', 0, 0);
    }
    // Each of these names must start at least one line.
    for (const char *command :
         {"id", "password", "code", "photo", "age-from", "age-to", "get-templates", "tick", "untick", "start", "stop",
          "wait-run", "wait-captcha", "state", "stats", "sleep", "quit", "profile", "profiles", "close-profile",
          "remember-ticks", "pace", "pass-pause", "daily-cap", "skip-answered", "skip-agency-written", "block", "unblock", "window", "pause",
          "resume", "help", "captchas", "resume-day"})
        EXPECT_TRUE(named.contains(QString::fromLatin1(command))) << command;
    // The ages are asked for as the operator reads them.
    for (const QString &line : lines.filter(QRegularExpression(QStringLiteral("^age-(from|to) "))))
        EXPECT_TRUE(line.contains(QStringLiteral("от 18 до 99"))) << line.toStdString();
}

struct AgeCase {
    const char *name;
    const char *argument;
    // The position is the age minus 18: 18 gives 0, 99 gives 81, and " 30 " gives 12 once its
    // spaces are trimmed.
    int index;  // as stored; -1: refused
};

class ConsoleAge : public ::testing::TestWithParam<AgeCase> {};

TEST_P(ConsoleAge, IsAnAgeFrom18To99StoredAsTheListPosition)
{
    const AgeCase &c = GetParam();
    Console console;
    const QString age = QString::fromLatin1(c.argument);
    // Both commands take the same age, so "from" is never above "to".
    const QStringList events = console.run({QStringLiteral("age-from ") + age, QStringLiteral("age-to ") + age});
    const QByteArray ini = console.ini();
    if (c.index >= 0) {
        EXPECT_TRUE(events.contains(QStringLiteral("ok age-from"))) << joined(events).toStdString();
        EXPECT_TRUE(events.contains(QStringLiteral("ok age-to")));
        // The settings file ends its lines with CRLF.
        EXPECT_TRUE(ini.contains("ageFrom=" + QByteArray::number(c.index) + "\r\n")) << ini.constData();
        EXPECT_TRUE(ini.contains("ageTo=" + QByteArray::number(c.index) + "\r\n")) << ini.constData();
    } else {
        for (const char *command : {"age-from", "age-to"})
            EXPECT_TRUE(events.contains(QStringLiteral("error ") + QString::fromLatin1(command)
                                        + QStringLiteral(": Нужен возраст от 18 до 99.")))
                << joined(events).toStdString();
        // After both refusals the file still holds 0 and 81, the positions of ages 18 and 99.
        EXPECT_TRUE(ini.contains("ageFrom=0\r\n")) << ini.constData();
        EXPECT_TRUE(ini.contains("ageTo=81\r\n")) << ini.constData();
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ConsoleAge,
                         ::testing::Values(AgeCase{"youngest", "18", 0}, AgeCase{"oldest", "99", 81},
                                           AgeCase{"thirty", " 30 ", 12}, AgeCase{"tooYoung", "17", -1},
                                           AgeCase{"tooOld", "100", -1}, AgeCase{"notANumber", "abc", -1},
                                           AgeCase{"missing", "", -1}),
                         [](const auto &info) { return std::string(info.param.name); });

struct RefusalCase {
    const char *name;
    QStringList commands;
    QString error;  // the error line expected
};

class ConsoleRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ConsoleRefusal, SaysWhyInRussianAndNamesTheCommandToUse)
{
    Console console;
    const QStringList events = console.run(GetParam().commands);
    EXPECT_TRUE(events.contains(GetParam().error)) << joined(events).toStdString();
    // From "error start: …", the second word "start:" without its colon gives the command. Of
    // every attempt of it, none may answer ok, including both starts in startOutsideTheWindow.
    const QString command = GetParam().error.section(u' ', 1, 1).chopped(1);
    EXPECT_FALSE(events.contains(QStringLiteral("ok ") + command)) << joined(events).toStdString();
}

// A day whose window of an hour never holds the moment the test runs.
QString dayAfterTomorrowButOne()
{
    const QStringList days{QStringLiteral("Пн"), QStringLiteral("Вт"), QStringLiteral("Ср"), QStringLiteral("Чт"),
                           QStringLiteral("Пт"), QStringLiteral("Сб"), QStringLiteral("Вс")};
    // dayOfWeek runs from 1 (Monday) to 7 (Sunday), hence the −1. A test run on a Wednesday gets
    // "Сб", three days on, so a 10:00–11:00 window on that day cannot include the present.
    return days[QDate::currentDate().addDays(3).dayOfWeek() - 1];
}

// The wait lets the captcha timer's interval pass before a code is typed. The cases use 4711 as
// the code that is accepted and 1234 as the one refused.
const QStringList login{QStringLiteral("id C100200"), QStringLiteral("password secret"), QStringLiteral("wait-captcha")};

// startWithNothingTyped shows that every missing piece is listed in one message. tickPastTheList
// shows that templates are counted from 0, so with three templates, 3 is out of range. In
// engineRefusal the words after block are checked together as one man ID, "M1 2". The unblock case
// puts scope=agency before the ID, so the order of the arguments is free.
INSTANTIATE_TEST_SUITE_P(
    Table, ConsoleRefusal,
    ::testing::Values(
        RefusalCase{"startWithNothingTyped",
                    {QStringLiteral("start")},
                    QStringLiteral("error start: Рассылку нельзя начать: не введён ID анкеты (команда id); не введён пароль "
                                   "(команда password); шаблоны не получены (команда get-templates).")},
        RefusalCase{"startWithInvertedAges",
                    {QStringLiteral("id C100200"), QStringLiteral("password secret"), QStringLiteral("age-from 40"),
                     QStringLiteral("age-to 30"), QStringLiteral("start")},
                    QStringLiteral("error start: Рассылку нельзя начать: возраст «от» (40) больше возраста «до» (30); "
                                   "исправьте командами age-from и age-to; шаблоны не получены (команда get-templates).")},
        RefusalCase{"startWithNothingTicked",
                    login + QStringList{QStringLiteral("code 4711"), QStringLiteral("get-templates"), QStringLiteral("start")},
                    QStringLiteral("error start: Рассылку нельзя начать: не отмечен ни один шаблон (команда tick).")},
        RefusalCase{"tickWithoutTemplates",
                    {QStringLiteral("tick 0")},
                    QStringLiteral("error tick: Шаблонов нет: сначала получите их командой get-templates.")},
        RefusalCase{"tickPastTheList",
                    login + QStringList{QStringLiteral("code 4711"), QStringLiteral("get-templates"), QStringLiteral("tick 3")},
                    QStringLiteral("error tick: Нужен номер шаблона от 0 до 2.")},
        RefusalCase{"wrongCode",
                    login + QStringList{QStringLiteral("code 1234"), QStringLiteral("get-templates")},
                    QStringLiteral("error get-templates: Сайт не принял код с картинки. Новая картинка запрошена: дождитесь "
                                   "её (wait-captcha), введите код (code) и дайте команду get-templates снова.")},
        RefusalCase{"wrongPassword",
                    {QStringLiteral("id C100200"), QStringLiteral("password wrong"), QStringLiteral("wait-captcha"),
                     QStringLiteral("code 4711"), QStringLiteral("get-templates")},
                    QStringLiteral("error get-templates: Сайт не принял ID анкеты или пароль. Проверьте их (команды id и "
                                   "password) и дайте команду get-templates снова.")},
        RefusalCase{"photoOutOfRange", {QStringLiteral("photo 3")}, QStringLiteral("error photo: Нужно число от 0 до 2.")},
        RefusalCase{"pauseWithoutARun", {QStringLiteral("pause")}, QStringLiteral("error pause: Рассылка не идёт.")},
        RefusalCase{"engineRefusal",
                    {QStringLiteral("block M1 2")},
                    QStringLiteral("error block: Настройки не сохранены: не похоже на ID мужчины: \"M1 2\".")},
        RefusalCase{"blockForTheAgencyWithoutAServer",
                    {QStringLiteral("block M1001 scope=agency")},
                    QStringLiteral("error block: Мужчина M1001 не добавлен в чёрный список агентства: сервер агентства не "
                                   "задан, а список агентства хранится на нём. Чёрный список этой анкеты работает и без "
                                   "сервера.")},
        RefusalCase{"unblockForTheAgencyWithoutAServer",
                    {QStringLiteral("unblock scope=agency M1001")},
                    QStringLiteral("error unblock: Мужчина M1001 не убран из чёрного списка агентства: сервер агентства не "
                                   "задан, а список агентства хранится на нём. Чёрный список этой анкеты работает и без "
                                   "сервера.")},
        RefusalCase{"blockForTheAgencyOfTwoMen",
                    {QStringLiteral("block M1 M2 scope=agency")},
                    QStringLiteral("error block: Нужен ID мужчины: block MANID scope=agency.")},
        RefusalCase{"skipAgencyWrittenWithoutOnOrOff",
                    {QStringLiteral("skip-agency-written yes")},
                    QStringLiteral("error skip-agency-written: Нужно on или off.")},
        RefusalCase{"engineRefusalOfATime",
                    {QStringLiteral("window 07:00 25:61")},
                    QStringLiteral("error window: Настройки не сохранены: время должно быть ЧЧ:ММ: \"25:61\".")},
        RefusalCase{"windowOfNoLength",
                    {QStringLiteral("window 09:00 09:00")},
                    QStringLiteral("error window: Настройки не сохранены: начало и конец окна совпадают (09:00): рассылка "
                                   "в нём никогда не начнётся.")},
        RefusalCase{"windowWithAWrongDay",
                    {QStringLiteral("window Пн-Пх 10:00-12:00")},
                    QStringLiteral("error window: Настройки не сохранены: неизвестный день недели \"Пх\": дни пишутся Пн Вт Ср "
                                   "Чт Пт Сб Вс.")},
        RefusalCase{"startOutsideTheWindow",
                    login + QStringList{QStringLiteral("code 4711"), QStringLiteral("get-templates"), QStringLiteral("tick 0"),
                                        QStringLiteral("window ") + dayAfterTomorrowButOne() + QStringLiteral(" 10:00-11:00"),
                                        QStringLiteral("start"), QStringLiteral("start")},
                    QStringLiteral("error start: Сейчас вне расписания анкеты (") + dayAfterTomorrowButOne()
                        + QStringLiteral(" 10:00-11:00). Рассылка не начата; расписание меняет команда window.")},
        RefusalCase{"unknownCommand",
                    {QStringLiteral("frobnicate")},
                    QStringLiteral("error frobnicate: Неизвестная команда. Список команд: help.")}),
    [](const auto &info) { return std::string(info.param.name); });

// Only the letter C and six digits open a profile: anything else is refused with what an ID
// looks like, and leaves nothing in the settings file or the program folder.
TEST(ConsoleProfile, OpensOnlyAWellFormedId)
{
    // All the malformed IDs and then the well-formed one go to a single session.
    Console console;
    QStringList commands;
    for (const ProfileIdCase &c : malformedProfileIds())
        commands << QStringLiteral("profile ") + c.id;
    commands << QStringLiteral("profile ") + wellFormedProfileId;
    const QStringList events = console.run(commands);
    for (const ProfileIdCase &c : malformedProfileIds()) {
        // The reason comes from profileIdRefusal, so the text stays the same wherever an ID is
        // refused.
        const QString refusal = QStringLiteral("error profile: Анкета не открыта: ") + profileIdRefusal(c.id) + u'.';
        EXPECT_TRUE(events.contains(refusal)) << c.what << "\n" << joined(events).toStdString();
    }
    EXPECT_EQ(events.count(QStringLiteral("ok profile")), 1) << joined(events).toStdString();

    Settings settings(console.dir.file(QStringLiteral("velarion.ini")));
    EXPECT_EQ(settings.readOr(QStringLiteral("PROFILES"), QStringLiteral("list"), QString()), wellFormedProfileId);
    // Only one section starting with "[GIRL." may exist: no refused ID leaves a section behind.
    EXPECT_EQ(console.ini().count("[GIRL."), 1) << console.ini().toStdString();
    // Every captcha file must belong to the well-formed ID; a refused ID leaves no picture behind.
    const QStringList captchas = QDir(console.dir.path()).entryList({QStringLiteral("captcha-*")}, QDir::AllEntries);
    for (const QString &name : captchas)
        EXPECT_EQ(name, QStringLiteral("captcha-") + wellFormedProfileId + QStringLiteral(".png"));
}

// An ID typed with a look-alike of its C is the ID meant, for the profile ID and for a further
// profile; a wrong one is refused with what is wrong.
TEST(ConsoleProfile, ALookAlikeOfTheCIsTheC)
{
    Console console;
    const QString lookAlike = lookAlikeProfileIds().at(1).id;  // the Cyrillic Es
    const QStringList events = console.run({QStringLiteral("id \u0441100200"), QStringLiteral("state"),
                                            QStringLiteral("id C10020"), QStringLiteral("profile ") + lookAlike,
                                            QStringLiteral("profiles")});
    const QString all = joined(events);
    EXPECT_EQ(events.count(QStringLiteral("ok id")), 1) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("C100200"))) << all.toStdString();
    // The look-alike letter never appears in the output; the ID is shown only in its Latin form.
    EXPECT_FALSE(all.contains(QStringLiteral("\u0441100200"))) << all.toStdString();
    EXPECT_TRUE(events.contains(QStringLiteral("error id: Не выполнено: ") + profileIdRefusal(QStringLiteral("C10020")) + u'.'))
        << all.toStdString();
    EXPECT_EQ(events.count(QStringLiteral("ok profile")), 1) << all.toStdString();
    Settings settings(console.dir.file(QStringLiteral("velarion.ini")));
    // The profile opened through the look-alike is stored under the well-formed Latin ID.
    EXPECT_EQ(settings.readOr(QStringLiteral("PROFILES"), QStringLiteral("list"), QString()), wellFormedProfileId);
}

// A failure of the site in a task reads as in the window, with the console command to retry.
TEST(ConsoleFailure, AdviceNamesTheConsoleCommand)
{
    // Nothing answers at this address, so logging in fails with the "site does not answer" text.
    Console console(EngineFixture::defaultScenario(), QStringLiteral("http://127.0.0.1:9"));
    const QStringList events = console.run({QStringLiteral("id C100200"), QStringLiteral("password secret"),
                                            QStringLiteral("code 4711"), QStringLiteral("get-templates")});
    EXPECT_TRUE(events.contains(QStringLiteral("error get-templates: Не удалось войти на сайт и получить шаблоны. Сайт не "
                                               "отвечает. Проверьте подключение к интернету. Затем дайте команду "
                                               "get-templates, чтобы попробовать снова.")))
        << joined(events).toStdString();
}

TEST(ConsoleFailure, NoWindowKeyOrFieldIsNamed)
{
    // std::nullopt covers a failure that belongs to no action.
    const std::optional<Action> actions[] = {Action::run,      Action::retrieval,   Action::captcha, Action::update,
                                             Action::close,    Action::startUp,     Action::settings, Action::ageFrom,
                                             Action::ageTo,    Action::startOrStop, Action::templateTick, std::nullopt};
    for (const std::optional<Action> &action : actions) {
        // Every Failure from other to abandoned is checked, using the enum's numeric range.
        for (int k = int(Failure::other); k <= int(Failure::abandoned); ++k) {
            const QString text = consoleAdvice(operatorMessage(action, Failure(k)));
            SCOPED_TRACE(text.toStdString());
            // These words name window keys, fields or buttons, which the console does not have.
            for (const char *windowWord : {"Enter", "F12", "нажмите", "в поле", "окне отладки", "кнопк"})
                EXPECT_FALSE(text.contains(QString::fromUtf8(windowWord))) << windowWord;
        }
    }
}

#ifdef Q_OS_UNIX
// A command whose settings save fails: the technical reason as a log event, then the window's
// Russian text.
TEST(ConsoleFailure, AFailedSaveIsLoggedThenShownInRussian)
{
    Console console;
    QStringList events;
    {
        // The limit holds only within this block, and the settings save of "photo 1" fails under
        // it.
        FileSizeLimit limit(8);
        ASSERT_TRUE(limit.isApplied());
        events = console.run({QStringLiteral("photo 1")});
    }
    // The error must be the same operator message the window gives for a settings failure of the
    // notWritable kind.
    const qsizetype error = events.indexOf(QStringLiteral("error photo: ") + operatorMessage(Action::settings, Failure::notWritable));
    // An index of 1 or more means there is a line before the error for the next checks to read.
    ASSERT_GE(error, 1) << joined(events).toStdString();
    EXPECT_TRUE(events[error - 1].startsWith(QStringLiteral("log "))) << events[error - 1].toStdString();
    // The log line holds the technical English reason after the stamp's closing parenthesis and
    // the command name.
    EXPECT_TRUE(events[error - 1].contains(QStringLiteral("): photo: Cannot write the settings file "))) << events[error - 1].toStdString();
}
#endif

} // namespace

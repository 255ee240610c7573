#include "console_session.h"

#include "console_texts.h"
#include "console_view.h"
#include "core/errors.h"
#include "core/pause.h"
#include "core/profile_id.h"
#include "core/signal_wait.h"
#include "history/history_wording.h"
#include "engine/control_values.h"
#include "engine/operator_errors.h"
#include "engine/velarion.h"
#include "storage/activity_log.h"
#include "history/history.h"
#include "history/history_store.h"
#include "storage/settings.h"

#include <optional>
#include <variant>

using namespace std::chrono_literals;

namespace {

// A command that answers at once, or one that waits (false: no "ok" to print).
using AtOnce = void (ConsoleSession::*)(const QString &argument);
using Waiting = QCoro::Task<bool> (ConsoleSession::*)(QString argument);

// A program-wide command answers as the first profile; every other one acts on the current
// profile, and its "ok" or "error" line is that profile's event.
enum class Scope { profile, program };

// How a command's failure reads: the action whose window text a failure of the platform takes,
// and what leads a refusal the engine words as the lower-case end of a sentence ("анкета C100201
// уже открыта"); an empty lead leaves the refusal as it is.
struct OnFailure {
    std::optional<Action> action = std::nullopt;
    QStringView refusalLead = u"Не выполнено: ";
};

// One line of help: the arguments (none: the bare name) and what the command does.
struct Usage {
    QStringView arguments;
    QStringView what;
};

} // namespace

// A row of the command table: adding a command is a row and its handler.
struct ConsoleCommand {
    QStringView name;
    std::vector<Usage> help;
    std::variant<AtOnce, Waiting> handler;
    Scope scope = Scope::profile;
    bool idleOnly = false;  // refused while the profile's run goes on
    OnFailure onFailure = {};
};

namespace {

// How long `stats scope=agency` waits for the server before it answers that it is not answering.
constexpr std::chrono::milliseconds agencyReadingWait = 2s;

// What a command that changes a setting says when it fails.
const OnFailure settingsNotSaved{Action::settings, u"Настройки не сохранены: "};

// A refusal as a sentence, led by what did not happen.
QString refusalText(QStringView lead, const QString &refusal)
{
    if (refusal.isEmpty() || !refusal.front().isLower() || lead.isEmpty())
        return refusal;
    return lead + refusal + (refusal.endsWith(u'.') ? QString() : QStringLiteral("."));
}

// Why the site refused the login, from the status texts the login showed.
QString loginRefusal(const QStringList &statuses)
{
    if (statuses.contains(QStringLiteral("неверная каптча")))
        return QStringLiteral("Сайт не принял код с картинки. Новая картинка запрошена: дождитесь её (wait-captcha), "
                              "введите код (code) и дайте команду get-templates снова.");
    if (statuses.contains(QStringLiteral("неверный логин или пароль")))
        return QStringLiteral("Сайт не принял ID анкеты или пароль. Проверьте их (команды id и password) и дайте "
                              "команду get-templates снова.");
    return QStringLiteral("Вход на сайт не выполнен. Подробности — в строках log выше.");
}

} // namespace

const std::vector<ConsoleCommand> &ConsoleSession::commands()
{
    using S = ConsoleSession;
    static const std::vector<ConsoleCommand> table{
        {.name = u"id", .help = {{u"ID", u"ID анкеты: латинская буква C и шесть цифр; по нему запрашивается картинка с кодом"}},
         .handler = &S::setProfileId, .idleOnly = true},
        {.name = u"password", .help = {{u"TEXT", u"пароль анкеты"}}, .handler = &S::setPassword, .idleOnly = true},
        {.name = u"code", .help = {{u"TEXT", u"код с картинки"}}, .handler = &S::setCaptchaCode, .idleOnly = true},
        {.name = u"wait-captcha", .help = {{u"", u"дождаться новой картинки с кодом (не дольше 60 секунд)"}},
         .handler = &S::waitCaptcha},
        {.name = u"get-templates", .help = {{u"", u"войти на сайт и получить шаблоны"}}, .handler = &S::getTemplates,
         .idleOnly = true, .onFailure = {Action::retrieval}},
        {.name = u"tick", .help = {{u"I", u"отметить шаблон I (номер из строки template, с 0)"}}, .handler = &S::tick,
         .idleOnly = true, .onFailure = {Action::templateTick}},
        {.name = u"untick", .help = {{u"I", u"снять отметку с шаблона I"}}, .handler = &S::untick, .idleOnly = true,
         .onFailure = {Action::templateTick}},
        {.name = u"photo", .help = {{u"N", u"фильтр по фото: 0 всем мужчинам, 1 только с фото, 2 только без фото"}},
         .handler = &S::setPhotoFilter, .idleOnly = true, .onFailure = settingsNotSaved},
        {.name = u"age-from", .help = {{u"AGE", u"мужчины не моложе AGE лет; AGE от 18 до 99"}}, .handler = &S::setAgeFrom,
         .idleOnly = true, .onFailure = {Action::ageFrom}},
        {.name = u"age-to", .help = {{u"AGE", u"мужчины не старше AGE лет; AGE от 18 до 99"}}, .handler = &S::setAgeTo,
         .idleOnly = true, .onFailure = {Action::ageTo}},
        {.name = u"start", .help = {{u"", u"начать рассылку"}}, .handler = &S::start, .onFailure = {Action::startOrStop}},
        {.name = u"stop", .help = {{u"", u"остановить рассылку"}}, .handler = &S::stop, .onFailure = {Action::startOrStop}},
        {.name = u"wait-run", .help = {{u"", u"дождаться конца рассылки"}}, .handler = &S::waitRun},
        {.name = u"pause", .help = {{u"", u"приостановить рассылку перед следующим мужчиной"}}, .handler = &S::pause},
        {.name = u"resume", .help = {{u"", u"продолжить приостановленную рассылку"}}, .handler = &S::resume},
        {.name = u"state", .help = {{u"", u"показать состояние анкеты (строка state)"}}, .handler = &S::printState},
        {.name = u"stats",
         .help = {{u"[YYYY-MM-DD] [scope=agency]",
                   u"итоги дня из истории (без даты — сегодня; scope=agency — всё агентство с сервера истории)"}},
         .handler = &S::printStats, .scope = Scope::program, .onFailure = {.refusalLead = u""}},  // words its own
        {.name = u"profile",
         .help = {{u"ID", u"сделать анкету ID текущей, открыв её, если она новая"}, {u"", u"вернуться к первой анкете"}},
         .handler = &S::selectProfile, .scope = Scope::program, .onFailure = {.refusalLead = u"Анкета не открыта: "}},
        {.name = u"profiles", .help = {{u"", u"список открытых анкет с их состоянием и итогами дня"}},
         .handler = &S::printProfiles, .scope = Scope::program},
        {.name = u"captchas", .help = {{u"", u"анкеты, ждущие кода с картинки: строка captcha-wait ID ФАЙЛ на каждую"}},
         .handler = &S::printCaptchas, .scope = Scope::program},
        {.name = u"resume-day",
         .help = {{u"", u"снова начать рассылки, шедшие при закрытии программы, у анкет, готовых к рассылке"}},
         .handler = &S::resumeDay, .scope = Scope::program},
        {.name = u"close-profile", .help = {{u"ID", u"закрыть анкету ID: рассылка остановлена, настройки сохранены"}},
         .handler = &S::closeProfile, .scope = Scope::program},
        {.name = u"remember-ticks", .help = {{u"0|1", u"1: отмечать те же шаблоны снова после каждого получения"}},
         .handler = &S::setRemembersTicks, .onFailure = settingsNotSaved},
        {.name = u"pace", .help = {{u"MIN MAX", u"пауза от MIN до MAX секунд перед каждым письмом"}},
         .handler = &S::setPace, .onFailure = settingsNotSaved},
        {.name = u"pass-pause", .help = {{u"SECONDS", u"пауза перед новым поиском после прохода без писем"}},
         .handler = &S::setPassPause, .onFailure = settingsNotSaved},
        {.name = u"daily-cap", .help = {{u"N|off", u"не больше N писем в день"}}, .handler = &S::setDailyCap,
         .onFailure = settingsNotSaved},
        {.name = u"skip-answered", .help = {{u"on|off", u"до конца дня пропускать мужчин с окончательным ответом"}},
         .handler = &S::setSkipAnswered, .onFailure = settingsNotSaved},
        {.name = u"skip-agency-written", .help = {{u"on|off", u"до конца дня пропускать мужчин, которым агентство уже "
                                                                 u"писало сегодня или у которых дневной лимит писем"}},
         .handler = &S::setSkipAgencyWritten, .onFailure = settingsNotSaved},
        {.name = u"block",
         .help = {{u"MANID", u"никогда не писать мужчине MANID"},
                  {u"MANID scope=agency", u"никогда не писать мужчине MANID ни с одной анкеты агентства (на сервере агентства)"}},
         .handler = &S::block, .onFailure = settingsNotSaved},
        {.name = u"unblock",
         .help = {{u"MANID", u"снова писать мужчине MANID"},
                  {u"MANID scope=agency", u"убрать мужчину MANID из чёрного списка агентства"}},
         .handler = &S::unblock, .onFailure = settingsNotSaved},
        {.name = u"window", .help = {{u"[ДНИ] HH:MM-HH:MM [...]|off", u"расписание: дни и до трёх промежутков в день, например Пн-Пт 10:00-14:00 16:00-20:00"}},
         .handler = &S::setDailyWindow, .onFailure = settingsNotSaved},
        {.name = u"history-server",
         .help = {{u"", u"сервер агентства из настроек (пароль скрыт) или history-server off"},
                  {u"set postgresql://USER[:PASSWORD]@HOST:PORT/DATABASE[?sslmode=…&sslrootcert=…]",
                   u"сохранить сервер агентства, пароль — зашифрованным; действует со следующего запуска"},
                  {u"test", u"проверить соединение с сервером агентства из настроек"},
                  {u"off", u"убрать сервер агентства из настроек (со следующего запуска)"}},
         .handler = &S::historyServer, .scope = Scope::program, .onFailure = {.refusalLead = u""}},  // words its own
        {.name = u"keyring", .help = {{u"on|off", u"пароли анкет в хранилище паролей системы, а не в файле настроек"}},
         .handler = &S::keepPasswordsInKeyring, .scope = Scope::program},
        {.name = u"sleep", .help = {{u"MS", u"подождать MS миллисекунд"}}, .handler = &S::sleep, .scope = Scope::program},
        {.name = u"help", .help = {{u"", u"этот список"}}, .handler = &S::printHelp, .scope = Scope::program},
        {.name = u"quit", .help = {{u"", u"закрыть программу (как и конец ввода)"}}, .handler = &S::quit,
         .scope = Scope::program},
    };
    return table;
}

const ConsoleCommand *ConsoleSession::commandNamed(const QString &name)
{
    for (const ConsoleCommand &c : commands()) {
        if (c.name == name)
            return &c;
    }
    return nullptr;
}

QStringList ConsoleSession::helpLines()
{
    QStringList lines;
    for (const ConsoleCommand &c : commands()) {
        for (const Usage &u : c.help) {
            QString line = c.name.toString();
            if (!u.arguments.isEmpty())
                line += u' ' + u.arguments.toString();
            lines << line + QStringLiteral(" — ") + u.what.toString();
        }
    }
    return lines;
}


ConsoleSession::ConsoleSession(Velarion &a, ConsoleView &v) : app(a), firstView(v), current(&a.first()), view(&v) {}

ConsoleSession::~ConsoleSession() = default;

void ConsoleSession::addLine(const QString &line)
{
    pending.append(line);
    Q_EMIT inputArrived();
}

void ConsoleSession::endOfInput()
{
    inputEnded = true;
    Q_EMIT inputArrived();
}

QCoro::Task<> ConsoleSession::run()
{
    while (!quitting) {
        while (pending.isEmpty() && !inputEnded)
            co_await signalOnce(this, &ConsoleSession::inputArrived, this);
        const QString line = pending.isEmpty() ? QStringLiteral("quit") : pending.takeFirst();
        co_await execute(line);
    }
}

QCoro::Task<> ConsoleSession::execute(QString line)
{
    if (line.endsWith(u'\r'))
        line.chop(1);
    if (line.trimmed().isEmpty())
        co_return;
    const qsizetype space = line.indexOf(u' ');
    const QString name = space < 0 ? line : line.left(space);
    const QString argument = space < 0 ? QString() : line.mid(space + 1);
    const ConsoleCommand *command = commandNamed(name);
    if (!command) {
        view->event(QStringLiteral("error ") + name + QStringLiteral(": Неизвестная команда. Список команд: help."));
        co_return;
    }
    ConsoleView *answering = command->scope == Scope::program ? &firstView : view;
    try {
        if (co_await perform(*command, argument))
            answering->event(QStringLiteral("ok ") + name);
    } catch (const std::exception &e) {
        answering->event(QStringLiteral("error ") + name + QStringLiteral(": ") + failureText(*command, e, *answering));
    }
}

QCoro::Task<bool> ConsoleSession::perform(const ConsoleCommand &command, QString argument)
{
    if (command.idleOnly)
        requireIdle(command.name.toString());
    if (const AtOnce *atOnce = std::get_if<AtOnce>(&command.handler)) {
        (this->**atOnce)(argument);
        co_return true;
    }
    co_return co_await (this->*std::get<Waiting>(command.handler))(argument);
}

QString ConsoleSession::failureText(const ConsoleCommand &command, const std::exception &failure, ConsoleView &answering) const
{
    const Failure kind = failureKind(failure);
    if (kind == Failure::other && dynamic_cast<const VelarionError *>(&failure))
        return refusalText(command.onFailure.refusalLead, errorMessage(failure));
    // As the window does: the technical reason in the log, plain Russian in the error.
    answering.appendDebugLine(ActivityLog::timeStamp(app.clock()) + QStringLiteral(" (") + answering.profileId()
                              + QStringLiteral("): ") + command.name.toString() + QStringLiteral(": ") + errorMessage(failure));
    return consoleAdvice(operatorMessage(command.onFailure.action, kind));
}

void ConsoleSession::requireIdle(const QString &name) const
{
    if (current->state.mailingActive)
        throw VelarionError(QStringLiteral("Во время рассылки команда ") + name
                            + QStringLiteral(" недоступна. Остановите рассылку командой stop."));
}

bool ConsoleSession::onOffArgument(const QString &argument) const
{
    const QString word = argument.trimmed();
    if (word != u"on" && word != u"off")
        throw VelarionError(QStringLiteral("Нужно on или off."));
    return word == u"on";
}

int ConsoleSession::numberArgument(const QString &argument, int min, int max) const
{
    bool ok = false;
    const int n = argument.trimmed().toInt(&ok);
    if (!ok || n < min || n > max)
        throw VelarionError(QStringLiteral("Нужно число от %1 до %2.").arg(min).arg(max));
    return n;
}

int ConsoleSession::settingArgument(const QString &argument, Setting key) const
{
    const SettingKey &k = settingKey(key);
    return numberArgument(argument, k.min, k.max);
}

int ConsoleSession::ageArgument(const QString &argument) const
{
    bool ok = false;
    const int age = argument.trimmed().toInt(&ok);
    if (!ok || age < AgeList::youngest || age > AgeList::oldest)
        throw VelarionError(QStringLiteral("Нужен возраст от %1 до %2.").arg(AgeList::youngest).arg(AgeList::oldest));
    return age;
}

int ConsoleSession::templateArgument(const QString &argument) const
{
    const int count = view->templateCount();
    if (count == 0)
        throw VelarionError(QStringLiteral("Шаблонов нет: сначала получите их командой get-templates."));
    bool ok = false;
    const int line = argument.trimmed().toInt(&ok);
    if (!ok || line < 0 || line >= count)
        throw VelarionError(QStringLiteral("Нужен номер шаблона от 0 до %1.").arg(count - 1));
    return line;
}

// Why Start is disabled, in the state refresh's terms, with the commands that change it.
QString ConsoleSession::startRefusal() const
{
    const ProfileSession &session = *current;
    if (session.state.mailingActive || session.runInProgress())
        return QStringLiteral("Рассылка уже идёт.");
    QStringList reasons;
    if (session.computeRefresh().ageRangeInverted)
        reasons << QStringLiteral("возраст «от» (%1) больше возраста «до» (%2); исправьте командами age-from и age-to")
                       .arg(session.ageFromText(), session.ageToText());
    if (session.ageFromText().isEmpty() || session.ageToText().isEmpty())
        reasons << QStringLiteral("возраст не выбран; выберите командами age-from и age-to");
    if (view->profileId().isEmpty())
        reasons << QStringLiteral("не введён ID анкеты (команда id)");
    if (view->password().isEmpty())
        reasons << QStringLiteral("не введён пароль (команда password)");
    if (!session.state.templatesRequested)
        reasons << QStringLiteral("шаблоны не получены (команда get-templates)");
    else if (session.state.selectedTemplateCount <= 0)
        reasons << QStringLiteral("не отмечен ни один шаблон (команда tick)");
    if (reasons.isEmpty())
        return QStringLiteral("Рассылку сейчас нельзя начать.");
    return QStringLiteral("Рассылку нельзя начать: ") + reasons.join(QStringLiteral("; ")) + u'.';
}

// The program-wide commands.

QCoro::Task<bool> ConsoleSession::selectProfile(QString argument)
{
    const QString typed = normalizedProfileId(argument);
    if (typed.isEmpty() || (app.first().profileId() == typed && !app.profile(typed))) {
        current = &app.first();
        view = &firstView;
        co_return true;
    }
    const QString profileId = typedProfileId(typed);
    if (ProfileSession *open = app.profile(profileId)) {
        current = open;
        view = furtherViews.at(profileId).get();
        co_return true;
    }
    // Held by another machine: refused before anything is opened or asked of the site.
    QCoro::Task<LeaseCheck> taking = app.takeLease(isWellFormedProfileId(profileId) ? profileId : QString());
    const LeaseCheck lease = co_await std::move(taking);
    if (lease.result == LeaseCheck::Result::refused)
        throw VelarionError(lease.text);
    std::unique_ptr<ConsoleView> further = firstView.forProfile(profileId, app.programDir());
    ProfileSession &session = app.openProfile(profileId, *further);  // throws, and nothing changes, when refused
    further->session = &session;
    view = further.get();
    current = &session;
    furtherViews[profileId] = std::move(further);
    session.loadSettings();
    session.applyLeaseCheck(profileId, lease);  // the warning when the server could not say
    co_return true;
}

QCoro::Task<bool> ConsoleSession::printProfiles(QString)
{
    QList<ProfileTotals> today;
    if (app.history())
        today = co_await app.history()->profileTotals(app.clock().date());
    for (ProfileSession *session : app.profiles()) {
        const QString id = session->profileId();
        DayTotals t;
        for (const ProfileTotals &p : today) {
            if (p.profile == id && !id.isEmpty())
                t = p.totals;
        }
        firstView.event(QStringLiteral("profile %1 state=%2 sent=%3 notSent=%4 failed=%5")
                            .arg(id, profileStatusName(session->status()))
                            .arg(t.sent)
                            .arg(t.notSent)
                            .arg(t.failed));
    }
    co_return true;
}

const ConsoleView &ConsoleSession::viewOf(const ProfileSession &session) const
{
    if (session.isFirst())
        return firstView;
    return *furtherViews.at(session.profileId());
}

void ConsoleSession::printCaptchas(const QString &)
{
    for (const ProfileSession *session : app.waitingForCode())
        firstView.event(QStringLiteral("captcha-wait ") + session->profileId() + u' ' + viewOf(*session).captchaFile);
}

QCoro::Task<bool> ConsoleSession::resumeDay(QString)
{
    const QStringList started = co_await app.resumeRuns(co_await app.runsToResume());
    for (const QString &id : started)
        firstView.event(QStringLiteral("resumed ") + id);
    if (started.isEmpty())
        firstView.event(QStringLiteral("resumed none"));
    co_return true;
}

QCoro::Task<bool> ConsoleSession::keepPasswordsInKeyring(QString argument)
{
    QCoro::Task<QString> moving = app.keepProfilePasswordsInKeyring(onOffArgument(argument));
    if (const QString failure = co_await std::move(moving); !failure.isEmpty())
        throw VelarionError(failure);
    co_return true;
}

QCoro::Task<bool> ConsoleSession::closeProfile(QString argument)
{
    const QString profileId = normalizedProfileId(argument);
    if (profileId.isEmpty() || !app.profile(profileId))
        throw VelarionError(QStringLiteral("Дополнительная анкета ") + profileId + QStringLiteral(" не открыта."));
    if (current == app.profile(profileId)) {
        current = &app.first();
        view = &firstView;
    }
    co_await app.closeProfile(profileId);
    co_return true;
}

QCoro::Task<bool> ConsoleSession::printStats(QString argument)
{
    QDate day = app.clock().date();
    bool agency = false;  // scope=agency: every machine's rows, from the history server
    for (const QString &word : argument.trimmed().split(u' ', Qt::SkipEmptyParts)) {
        if (word == u"scope=agency") {
            agency = true;
            continue;
        }
        day = QDate::fromString(word, QStringLiteral("yyyy-MM-dd"));
        if (!day.isValid())
            throw VelarionError(QStringLiteral("Нужна дата в виде ГГГГ-ММ-ДД или scope=agency."));
    }
    DayTotals t{day};
    QList<OriginTotals> machines;
    // The agency's figures come from the server: a stalled one must not hold up the next command.
    if (app.history() && agency) {
        t = co_await app.history()->agencyDayTotals(day, {}, agencyReadingWait);
        machines = totalsPerMachine(co_await app.history()->agencyOriginDailyTotals(day, day, {}, agencyReadingWait));
    } else if (app.history()) {
        t = co_await app.history()->dayTotals(day);
    }
    firstView.event(QStringLiteral("stats day=%1 attempts=%2 sent=%3 notSent=%4 failed=%5")
                   .arg(day.toString(QStringLiteral("yyyy-MM-dd")))
                   .arg(t.attempts)
                   .arg(t.sent)
                   .arg(t.notSent)
                   .arg(t.failed));
    // How each open profile's last run of this session ended, its code and in words.
    for (ProfileSession *session : app.profiles()) {
        if (const QString end = session->lastRunEnd(); !end.isEmpty())
            firstView.event(QStringLiteral("last-run %1 reason=%2 %3").arg(session->profileId(), end, endReasonText(end)));
    }
    // The agency's day per machine, its name last (it may hold spaces).
    for (const OriginTotals &m : machines) {
        firstView.event(QStringLiteral("stats-machine id=%1 sent=%2 notSent=%3 name=%4")
                            .arg(oneLine(m.origin.machine).replace(u' ', u'_'))
                            .arg(m.totals.sent)
                            .arg(m.totals.notSent)
                            .arg(machineLabel(m.origin)));
    }
    co_return true;
}

QCoro::Task<bool> ConsoleSession::historyServer(QString argument)
{
    const QString word = argument.section(u' ', 0, 0, QString::SectionSkipEmpty);
    const QString rest = argument.section(u' ', 1, -1, QString::SectionSkipEmpty);
    if (word.isEmpty()) {
        const HistoryServerAddress saved = app.savedHistoryServer();
        firstView.event(QStringLiteral("history-server ") + (saved.isSet() ? saved.maskedUri() : QStringLiteral("off")));
    } else if (word == u"set" && !rest.isEmpty()) {
        HistoryServerAddress address;
        try {
            address = parseHistoryServerUri(rest);
        } catch (const VelarionError &e) {
            throw VelarionError(QStringLiteral("Адрес сервера не прочитан: ") + e.message());
        }
        app.storeHistoryServer(address);
        firstView.event(QStringLiteral("history-server ") + address.maskedUri()
                        + QStringLiteral(" (действует со следующего запуска)"));
    } else if (word == u"off" && rest.isEmpty()) {
        app.storeHistoryServer({});
    } else if (word == u"test" && rest.isEmpty()) {
        const HistoryServerAddress saved = app.savedHistoryServer();
        if (!saved.isSet())
            throw VelarionError(QStringLiteral("Сервер агентства не задан: history-server set postgresql://…"));
        const ServerCheck check = co_await app.checkHistoryServer(saved);
        if (!check.connected())
            throw VelarionError(check.text());
        firstView.event(QStringLiteral("history-server connected version=") + check.version + u' ' + check.text());
    } else {
        throw VelarionError(QStringLiteral("Нужно: history-server, history-server set postgresql://…, "
                                           "history-server test или history-server off."));
    }
    co_return true;
}

QCoro::Task<bool> ConsoleSession::sleep(QString argument)
{
    co_await pauseResponsive(app.timeSource(), this, std::chrono::milliseconds(numberArgument(argument, 0, 3600000)));
    co_return true;
}

void ConsoleSession::printHelp(const QString &)
{
    for (const QString &line : helpLines())
        firstView.event(QStringLiteral("help ") + line);
}

QCoro::Task<bool> ConsoleSession::quit(QString)
{
    quitting = true;
    app.closeMainWindow();
    co_return false;  // the end is its own answer
}

// The current profile's commands.

void ConsoleSession::setProfileId(const QString &argument)
{
    if (!current->isFirst())
        throw VelarionError(QStringLiteral("ID этой анкеты задан командой profile и не меняется."));
    view->setProfileId(argument.trimmed().isEmpty() ? QString() : typedProfileId(argument));
}

void ConsoleSession::setPassword(const QString &argument)
{
    view->setPassword(argument);
}

void ConsoleSession::setCaptchaCode(const QString &argument)
{
    view->setCaptchaCode(argument);
}

QCoro::Task<bool> ConsoleSession::waitCaptcha(QString)
{
    ConsoleView &v = *view;
    if (v.captchasShown == v.captchasSeen) {
        if (!co_await signalOrTimeout(current, &ProfileSession::captchaShown, 60s, this, app.timeSource()))
            throw VelarionError(QStringLiteral("Картинка с кодом не пришла за 60 секунд. Проверьте ID анкеты "
                                               "(команда id) и адрес сайта (--site)."));
    }
    v.captchasSeen = v.captchasShown;
    co_return true;
}

QCoro::Task<bool> ConsoleSession::getTemplates(QString)
{
    ProfileSession &session = *current;
    ConsoleView &v = *view;
    v.watchStatuses();
    if (!session.captchaCodeKey(QChar(13))) {
        v.takeStatuses();
        throw VelarionError(session.retrievalInProgress() ? QStringLiteral("Шаблоны уже получаются.")
                                                          : QStringLiteral("Шаблоны не получены: анкета уже открыта в этой программе."));
    }
    const bool finished = co_await session.tasks().waitFor(TaskName::retrieval);
    const QStringList statuses = v.takeStatuses();
    if (finished && !session.state.loggedIn)
        throw VelarionError(session.leaseRefusal().isEmpty() ? loginRefusal(statuses) : session.leaseRefusal());
    co_return finished;
}

void ConsoleSession::tick(const QString &argument)
{
    view->tick(templateArgument(argument), true);
    current->templateTicked();
}

void ConsoleSession::untick(const QString &argument)
{
    view->tick(templateArgument(argument), false);
    current->templateTicked();
}

void ConsoleSession::setPhotoFilter(const QString &argument)
{
    view->setPhotoIndex(numberArgument(argument, 0, 2));
    current->photoFilterChanged();
}

void ConsoleSession::setAgeFrom(const QString &argument)
{
    view->setAgeFromIndex(AgeList::indexOf(ageArgument(argument)));
    current->ageFromChanged();
}

void ConsoleSession::setAgeTo(const QString &argument)
{
    view->setAgeToIndex(AgeList::indexOf(ageArgument(argument)));
    current->ageToChanged();
}

void ConsoleSession::start(const QString &)
{
    ProfileSession &session = *current;
    if (session.state.mailingActive || session.runInProgress() || !session.computeRefresh().startEnabled)
        throw VelarionError(startRefusal());
    if (session.outsideDailyWindow())
        throw VelarionError(session.outsideWindowRefusal() + QStringLiteral(" Рассылка не начата; расписание меняет команда window."));
    session.startOrStopRun();
}

void ConsoleSession::stop(const QString &)
{
    if (current->state.mailingActive)
        current->startOrStopRun();
}

QCoro::Task<bool> ConsoleSession::waitRun(QString)
{
    co_await current->tasks().waitFor(TaskName::run);
    co_return true;
}

void ConsoleSession::pause(const QString &)
{
    if (!current->state.mailingActive)
        throw VelarionError(QStringLiteral("Рассылка не идёт."));
    current->pauseRun();
}

void ConsoleSession::resume(const QString &)
{
    if (!current->paused())
        throw VelarionError(QStringLiteral("Рассылка не приостановлена."));
    current->resumeRun();
}

void ConsoleSession::printState(const QString &)
{
    const SharedState &s = current->state;
    const RefreshState r = current->computeRefresh();
    auto flag = [](bool b) { return b ? QStringLiteral("1") : QStringLiteral("0"); };
    view->event(QStringLiteral("state mailingActive=%1 templatesRequested=%2 loggedIn=%3 runHalted=%4 "
                               "quotaAReached=%5 quotaBReached=%6 repeatLastTemplate=%7 selectedTemplateCount=%8 "
                               "sentCount=%9 notSentCount=%10 startEnabled=%11 getTplEnabled=%12 paused=%13")
                    .arg(flag(s.mailingActive), flag(s.templatesRequested), flag(s.loggedIn), flag(s.runHalted),
                         flag(s.quotaAReached), flag(s.quotaBReached), flag(s.repeatLastTemplate),
                         QString::number(s.selectedTemplateCount), QString::number(s.sentCount))
                    .arg(QString::number(s.notSentCount), flag(r.startEnabled), flag(r.getTemplatesEnabled), flag(current->paused())));
}

void ConsoleSession::setRemembersTicks(const QString &argument)
{
    current->setRemembersTicks(settingArgument(argument, Setting::rememberTicked) == 1);
}

void ConsoleSession::setPace(const QString &argument)
{
    const QStringList bounds = argument.split(u' ', Qt::SkipEmptyParts);
    if (bounds.size() != 2)
        throw VelarionError(QStringLiteral("Нужны два числа секунд: MIN MAX."));
    const int low = settingArgument(bounds[0], Setting::paceMin);
    const int high = numberArgument(bounds[1], low, settingKey(Setting::paceMax).max);
    current->settings().writeNumber(Setting::paceMin, low);
    current->settings().writeNumber(Setting::paceMax, high);
}

void ConsoleSession::setPassPause(const QString &argument)
{
    current->settings().writeNumber(Setting::passPause, settingArgument(argument, Setting::passPause));
}

void ConsoleSession::setDailyCap(const QString &argument)
{
    const bool off = argument.trimmed() == u"off";
    current->settings().setDailyCap(off ? std::nullopt : std::optional<int>(settingArgument(argument, Setting::dailyCap)));
}

void ConsoleSession::setSkipAnswered(const QString &argument)
{
    current->settings().writeFlag(Setting::skipAnswered, onOffArgument(argument));
}

void ConsoleSession::setSkipAgencyWritten(const QString &argument)
{
    current->settings().writeFlag(Setting::skipAgencyWritten, onOffArgument(argument));
}

// "MANID" or "MANID scope=agency": the man's ID, and whether the agency's list is meant.
std::pair<QString, bool> ConsoleSession::blockArguments(const QString &argument) const
{
    QStringList words = argument.split(u' ', Qt::SkipEmptyParts);
    if (words.removeAll(QStringLiteral("scope=agency")) == 0)
        return {argument, false};
    if (words.size() != 1)
        throw VelarionError(QStringLiteral("Нужен ID мужчины: block MANID scope=agency."));
    return {words.front(), true};
}

QCoro::Task<bool> ConsoleSession::block(QString argument)
{
    const auto [manId, agency] = blockArguments(argument);
    if (agency)
        co_await current->blockManForAgency(manId);
    else
        current->blockMan(manId);
    co_return true;
}

QCoro::Task<bool> ConsoleSession::unblock(QString argument)
{
    const auto [manId, agency] = blockArguments(argument);
    if (agency)
        co_await current->unblockManForAgency(manId);
    else
        current->unblockMan(manId);
    co_return true;
}

void ConsoleSession::setDailyWindow(const QString &argument)
{
    const QString text = argument.trimmed();
    if (text.isEmpty())
        throw VelarionError(QStringLiteral("Нужно расписание (например Пн-Пт 10:00-14:00 16:00-20:00) или off."));
    current->setDailyWindow(text == u"off" ? QString() : text);
}

#include "console_session.h"

#include "console_texts.h"
#include "console_view.h"
#include "core/errors.h"
#include "core/pause.h"
#include "core/signal_wait.h"
#include "engine/control_values.h"
#include "engine/operator_errors.h"
#include "engine/velarion.h"
#include "storage/activity_log.h"
#include "storage/agency_readings.h"
#include "storage/history_store.h"
#include "storage/settings.h"

using namespace std::chrono_literals;

namespace {

// How long `stats scope=agency` waits for the server before it answers that it is not answering.
constexpr std::chrono::milliseconds agencyReadingWait = 2s;

// The commands of the application; every other one acts on the current profile, and its
// "ok" or "error" line is that profile's event.
bool isApplicationCommand(const QString &name)
{
    static const QStringList names{QStringLiteral("profile"), QStringLiteral("profiles"), QStringLiteral("close-profile"),
                                   QStringLiteral("stats"),   QStringLiteral("sleep"),    QStringLiteral("quit"),
                                   QStringLiteral("help")};
    return names.contains(name);
}

// The control of the window whose failure text fits the command's failure.
QString actionOf(const QString &command)
{
    static const QStringList settings{QStringLiteral("remember-ticks"), QStringLiteral("pace"), QStringLiteral("pass-pause"),
                                      QStringLiteral("daily-cap"),      QStringLiteral("skip-answered"), QStringLiteral("block"),
                                      QStringLiteral("unblock"),        QStringLiteral("window")};
    if (command == u"photo")
        return QStringLiteral("ComboBox1");
    if (command == u"age-from")
        return QStringLiteral("ageFrom");
    if (command == u"age-to")
        return QStringLiteral("ageTo");
    if (command == u"tick" || command == u"untick")
        return QStringLiteral("CheckListBox1");
    if (command == u"start" || command == u"stop")
        return QStringLiteral("Button1");
    if (command == u"get-templates")
        return TaskName::retrieval;
    if (settings.contains(command))
        return QStringLiteral("ComboBox1");  // "the settings were not saved"
    return command;
}

// A refusal as a sentence: the engine words its refusals as the lower-case end of one ("анкета
// C100201 уже открыта"), led here by what did not happen.
QString refusalText(const QString &command, const QString &refusal)
{
    if (refusal.isEmpty() || !refusal.front().isLower() || command == u"stats")  // stats words its own
        return refusal;
    QString lead = QStringLiteral("Не выполнено: ");
    if (command == u"profile")
        lead = QStringLiteral("Анкета не открыта: ");
    else if (actionOf(command) == u"ComboBox1")
        lead = QStringLiteral("Настройки не сохранены: ");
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
            co_await signalOrTimeout(this, &ConsoleSession::inputArrived, std::chrono::milliseconds(-1), this);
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
    ConsoleView *answering = isApplicationCommand(name) ? &firstView : view;
    try {
        const bool done = co_await command(name, argument);
        if (done && name != u"quit")
            answering->event(QStringLiteral("ok ") + name);
    } catch (const std::exception &e) {
        answering->event(QStringLiteral("error ") + name + QStringLiteral(": ") + failureText(name, e, *answering));
    }
}

QString ConsoleSession::failureText(const QString &name, const std::exception &failure, ConsoleView &answering) const
{
    const Failure kind = failureKind(failure);
    if (kind == Failure::other && dynamic_cast<const VelarionError *>(&failure))
        return refusalText(name, errorMessage(failure));
    // As the window does: the technical reason in the log, plain Russian in the error.
    answering.appendDebugLine(ActivityLog::timeStamp(app.clock()) + QStringLiteral(" (") + answering.profileId()
                              + QStringLiteral("): ") + name + QStringLiteral(": ") + errorMessage(failure));
    return consoleAdvice(operatorMessage(actionOf(name), kind));
}

void ConsoleSession::requireIdle(const QString &name) const
{
    if (current->state.mailingActive)
        throw VelarionError(QStringLiteral("Во время рассылки команда ") + name
                            + QStringLiteral(" недоступна. Остановите рассылку командой stop."));
}

QCoro::Task<> ConsoleSession::printStats(QString arguments)
{
    QDate day = app.clock().date();
    bool agency = false;  // scope=agency: every machine's rows, from the history server
    for (const QString &word : arguments.split(u' ', Qt::SkipEmptyParts)) {
        if (word == u"scope=agency") {
            agency = true;
            continue;
        }
        day = QDate::fromString(word, QStringLiteral("yyyy-MM-dd"));
        if (!day.isValid())
            throw VelarionError(QStringLiteral("Нужна дата в виде ГГГГ-ММ-ДД или scope=agency."));
    }
    DayTotals t{day};
    // The agency's figures come from the server: a stalled one must not hold up the next command.
    if (app.history() && agency)
        t = co_await agencyDayTotals(*app.history(), day, {}, ReadingBound{agencyReadingWait, &app.timeSource()});
    else if (app.history())
        t = co_await app.history()->dayTotals(day);
    firstView.event(QStringLiteral("stats day=%1 attempts=%2 sent=%3 notSent=%4 failed=%5")
                   .arg(day.toString(QStringLiteral("yyyy-MM-dd")))
                   .arg(t.attempts)
                   .arg(t.sent)
                   .arg(t.notSent)
                   .arg(t.failed));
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

void ConsoleSession::printHelp()
{
    for (const QString &line : consoleHelpLines())
        firstView.event(QStringLiteral("help ") + line);
}

QCoro::Task<bool> ConsoleSession::command(const QString &name, const QString &argument)
{
    if (name == u"profile") {
        selectProfile(argument.trimmed());
    } else if (name == u"profiles") {
        co_await printProfiles();
    } else if (name == u"close-profile") {
        co_await closeProfile(argument.trimmed());
    } else if (name == u"stats") {
        co_await printStats(argument.trimmed());
    } else if (name == u"sleep") {
        co_await pauseResponsive(this, std::chrono::milliseconds(numberArgument(argument, 0, 3600000)));
    } else if (name == u"quit") {
        quitting = true;
        app.closeMainWindow();
    } else if (name == u"help") {
        printHelp();
    } else if (name == u"get-templates") {
        co_return co_await getTemplates();
    } else {
        co_await profileCommand(name, argument);
    }
    co_return true;
}

QCoro::Task<> ConsoleSession::profileCommand(const QString &name, const QString &argument)
{
    ProfileSession &session = *current;
    ConsoleView &v = *view;
    if (name == u"id") {
        requireIdle(name);
        if (!session.isFirst())
            throw VelarionError(QStringLiteral("ID этой анкеты задан командой profile и не меняется."));
        v.setProfileId(argument);
    } else if (name == u"password") {
        requireIdle(name);
        v.setPassword(argument);
    } else if (name == u"code") {
        requireIdle(name);
        v.setCaptchaCode(argument);
    } else if (name == u"photo") {
        requireIdle(name);
        v.setPhotoIndex(numberArgument(argument, 0, 2));
        session.photoFilterChanged();
    } else if (name == u"age-from") {
        requireIdle(name);
        v.setAgeFromIndex(AgeList::indexOf(ageArgument(argument)));
        session.ageFromChanged();
    } else if (name == u"age-to") {
        requireIdle(name);
        v.setAgeToIndex(AgeList::indexOf(ageArgument(argument)));
        session.ageToChanged();
    } else if (name == u"tick" || name == u"untick") {
        requireIdle(name);
        v.tick(templateArgument(argument), name == u"tick");
        session.templateTicked();
    } else if (name == u"start") {
        if (session.state.mailingActive || session.runInProgress() || !session.computeRefresh().startEnabled)
            throw VelarionError(startRefusal());
        session.startOrStopRun();
    } else if (name == u"stop") {
        if (session.state.mailingActive)
            session.startOrStopRun();
    } else if (name == u"wait-run") {
        co_await session.tasks().waitFor(TaskName::run);
    } else if (name == u"wait-captcha") {
        if (v.captchasShown == v.captchasSeen) {
            if (!co_await signalOrTimeout(&session, &ProfileSession::captchaShown, 60s, this))
                throw VelarionError(QStringLiteral("Картинка с кодом не пришла за 60 секунд. Проверьте ID анкеты "
                                                   "(команда id) и адрес сайта (--site)."));
        }
        v.captchasSeen = v.captchasShown;
    } else if (name == u"state") {
        printState();
    } else if (name == u"remember-ticks") {
        session.setRemembersTicks(settingArgument(argument, Setting::rememberTicked) == 1);
    } else if (name == u"pace") {
        const QStringList bounds = argument.split(u' ', Qt::SkipEmptyParts);
        if (bounds.size() != 2)
            throw VelarionError(QStringLiteral("Нужны два числа секунд: MIN MAX."));
        const int low = settingArgument(bounds[0], Setting::paceMin);
        const int high = numberArgument(bounds[1], low, settingKey(Setting::paceMax).max);
        session.settings().writeNumber(Setting::paceMin, low);
        session.settings().writeNumber(Setting::paceMax, high);
    } else if (name == u"pass-pause") {
        session.settings().writeNumber(Setting::passPause, settingArgument(argument, Setting::passPause));
    } else if (name == u"daily-cap") {
        const bool off = argument.trimmed() == u"off";
        session.settings().setDailyCap(off ? std::nullopt : std::optional<int>(settingArgument(argument, Setting::dailyCap)));
    } else if (name == u"skip-answered") {
        session.settings().writeFlag(Setting::skipAnswered, onOffArgument(argument));
    } else if (name == u"block") {
        session.blockMan(argument);
    } else if (name == u"unblock") {
        session.unblockMan(argument);
    } else if (name == u"window") {
        const QStringList times = argument.split(u' ', Qt::SkipEmptyParts);
        if (times == QStringList(QStringLiteral("off")))
            session.setDailyWindow(QString(), QString());
        else if (times.size() == 2)
            session.setDailyWindow(times[0], times[1]);
        else
            throw VelarionError(QStringLiteral("Нужно HH:MM HH:MM или off."));
    } else if (name == u"pause") {
        if (!session.state.mailingActive)
            throw VelarionError(QStringLiteral("Рассылка не идёт."));
        session.pauseRun();
    } else if (name == u"resume") {
        if (!session.paused())
            throw VelarionError(QStringLiteral("Рассылка не приостановлена."));
        session.resumeRun();
    } else {
        throw VelarionError(QStringLiteral("Неизвестная команда. Список команд: help."));
    }
}

QCoro::Task<bool> ConsoleSession::getTemplates()
{
    requireIdle(QStringLiteral("get-templates"));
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
        throw VelarionError(loginRefusal(statuses));
    co_return finished;
}

void ConsoleSession::printState()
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

QCoro::Task<> ConsoleSession::printProfiles()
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
}

void ConsoleSession::selectProfile(const QString &profileId)
{
    if (profileId.isEmpty() || (app.first().profileId() == profileId && !app.profile(profileId))) {
        current = &app.first();
        view = &firstView;
        return;
    }
    if (ProfileSession *open = app.profile(profileId)) {
        current = open;
        view = furtherViews.at(profileId).get();
        return;
    }
    std::unique_ptr<ConsoleView> further = firstView.forProfile(profileId, app.programDir());
    ProfileSession &session = app.openProfile(profileId, *further);  // throws, and nothing changes, when refused
    further->session = &session;
    view = further.get();
    current = &session;
    furtherViews[profileId] = std::move(further);
    session.loadSettings();
}

QCoro::Task<> ConsoleSession::closeProfile(QString profileId)
{
    if (profileId.isEmpty() || !app.profile(profileId))
        throw VelarionError(QStringLiteral("Дополнительная анкета ") + profileId + QStringLiteral(" не открыта."));
    if (current == app.profile(profileId)) {
        current = &app.first();
        view = &firstView;
    }
    co_await app.closeProfile(profileId);
}

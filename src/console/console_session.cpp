#include "console_session.h"

#include "console_view.h"
#include "core/errors.h"
#include "core/pause.h"
#include "core/signal_wait.h"
#include "engine/velarion.h"
#include "storage/history_store.h"


using namespace std::chrono_literals;

ConsoleSession::ConsoleSession(Velarion &a, ConsoleView &v) : app(a), view(v) {}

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
    try {
        const bool done = co_await command(name, argument);
        if (done && name != u"quit")
            view.event(QStringLiteral("ok ") + name);
    } catch (const std::exception &e) {
        view.event(QStringLiteral("error ") + name + QStringLiteral(": ") + errorMessage(e));
    }
}

void ConsoleSession::requireIdle(const QString &name) const
{
    if (app.state.mailingActive)
        throw VelarionError(name + QStringLiteral(" is locked during a mailing run"));
}

void ConsoleSession::printStats(const QString &dayArgument)
{
    QDate day = app.clock().date();
    if (!dayArgument.isEmpty()) {
        day = QDate::fromString(dayArgument, QStringLiteral("yyyy-MM-dd"));
        if (!day.isValid())
            throw VelarionError(QStringLiteral("expected a date YYYY-MM-DD"));
    }
    const DayTotals t = app.history() ? app.history()->dayTotals(day) : DayTotals{day};
    view.event(QStringLiteral("stats day=%1 attempts=%2 sent=%3 notSent=%4 failed=%5")
                   .arg(day.toString(QStringLiteral("yyyy-MM-dd")))
                   .arg(t.attempts)
                   .arg(t.sent)
                   .arg(t.notSent)
                   .arg(t.failed));
}

int ConsoleSession::numberArgument(const QString &argument, int min, int max) const
{
    bool ok = false;
    const int n = argument.trimmed().toInt(&ok);
    if (!ok || n < min || n > max)
        throw VelarionError(QStringLiteral("expected a number from ") + QString::number(min) + QStringLiteral(" to ")
                            + QString::number(max));
    return n;
}

QCoro::Task<bool> ConsoleSession::command(const QString &name, const QString &argument)
{
    if (name == u"id") {
        requireIdle(name);
        view.setEdit1(argument);
    } else if (name == u"password") {
        requireIdle(name);
        view.setEdit2(argument);
    } else if (name == u"code") {
        requireIdle(name);
        view.setEdit3(argument);
    } else if (name == u"photo") {
        requireIdle(name);
        view.setPhotoIndex(numberArgument(argument, 0, 2));
        app.ComboBox1Change();
    } else if (name == u"age-from") {
        requireIdle(name);
        view.setAgeFromIndex(numberArgument(argument, 0, 81));
        app.ageFromChange();
    } else if (name == u"age-to") {
        requireIdle(name);
        view.setAgeToIndex(numberArgument(argument, 0, 81));
        app.ageToChange();
    } else if (name == u"get-templates") {
        requireIdle(name);
        if (!app.Edit3KeyPress(QChar(13)))
            throw VelarionError(QStringLiteral("a retrieval is already under way"));
        co_return co_await app.tasks().waitFor(TaskName::retrieval);
    } else if (name == u"tick" || name == u"untick") {
        requireIdle(name);
        view.setTick(numberArgument(argument, 0, view.templateCount() - 1), name == u"tick");
        app.CheckListBox1ClickCheck();
    } else if (name == u"start") {
        if (app.state.mailingActive || app.runInProgress())
            throw VelarionError(QStringLiteral("a run is already under way"));
        if (!app.computeRefresh().startEnabled)
            throw VelarionError(QStringLiteral("Start is disabled"));
        app.Button1Click();
    } else if (name == u"stop") {
        if (app.state.mailingActive)
            app.Button1Click();
    } else if (name == u"wait-run") {
        co_await app.tasks().waitFor(TaskName::run);
    } else if (name == u"wait-captcha") {
        if (view.captchasShown == captchasSeen) {
            if (!co_await signalOrTimeout(&app, &Velarion::captchaShown, 60s, this))
                throw VelarionError(QStringLiteral("no captcha was shown within 60 s"));
        }
        captchasSeen = view.captchasShown;
    } else if (name == u"state") {
        const SharedState &s = app.state;
        const RefreshState r = app.computeRefresh();
        auto flag = [](bool b) { return b ? QStringLiteral("1") : QStringLiteral("0"); };
        view.event(QStringLiteral("state mailingActive=%1 templatesRequested=%2 loggedIn=%3 runHalted=%4 "
                                  "quotaAReached=%5 quotaBReached=%6 repeatLastTemplate=%7 selectedTemplateCount=%8 "
                                  "sentCount=%9 notSentCount=%10 startEnabled=%11 getTplEnabled=%12")
                       .arg(flag(s.mailingActive), flag(s.templatesRequested), flag(s.loggedIn), flag(s.runHalted),
                            flag(s.quotaAReached), flag(s.quotaBReached), flag(s.repeatLastTemplate),
                            QString::number(s.selectedTemplateCount), QString::number(s.sentCount))
                       .arg(QString::number(s.notSentCount), flag(r.startEnabled), flag(r.getTplEnabled)));
    } else if (name == u"stats") {
        printStats(argument.trimmed());
    } else if (name == u"sleep") {
        co_await pauseResponsive(this, std::chrono::milliseconds(numberArgument(argument, 0, 3600000)));
    } else if (name == u"quit") {
        quitting = true;
        app.closeMainWindow();
    } else {
        throw VelarionError(QStringLiteral("unknown command"));
    }
    co_return true;
}

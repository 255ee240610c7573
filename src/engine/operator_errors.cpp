/*
 * Builds the Russian messages the operator sees when an action fails, from two lookup tables. One
 * table maps each Action to its name, what failed and how to try again; the others map each
 * Failure to why it failed and what to check, with a separate set for files saved in a folder the
 * operator chose. actionName and actionNamed translate between actions and their names, failureWhy
 * gives the reason alone, and operatorMessage joins what failed, why, what to check and, for
 * trouble with the site, how to try again.
 */
#include "operator_errors.h"

#include "task_names.h"

#include <QStringList>

namespace {

// What failed, and how the operator tries it again after a failure of the site.
struct ActionText {
    // The action this row describes; textOf returns the first row that matches it.
    Action action;
    // Used for lookup by actionNamed; names taken from TaskName match the names of the engine's
    // tasks.
    QString name;
    QString whatFailed;
    // Added to the message only when the failure is one of the site's; empty when there is no
    // retry step to give.
    QString tryAgain;
};

// The first part of a message for a failure with no action, and for the profile-ID entry.
const QString actionNotDone = QStringLiteral("Действие не выполнено.");
const QString settingsNotSaved = QStringLiteral("Не удалось сохранить настройки.");

// Each Action passed to textOf must have a row here, and each name should be unique, because
// actionNamed returns the first match.
const ActionText actions[] = {
    {Action::retrieval, TaskName::retrieval, QStringLiteral("Не удалось войти на сайт и получить шаблоны."),
     QStringLiteral("Затем нажмите Enter в поле кода с картинки, чтобы попробовать снова.")},
    {Action::run, TaskName::run, QStringLiteral("Рассылка прервана."),
     // After the run's logout (which, the site down, is made in the program only) a new captcha
     // comes and the get-templates button is usable again.
     QStringLiteral("Затем введите код с новой картинки, получите шаблоны и начните рассылку снова.")},
    {Action::captcha, TaskName::captcha, QStringLiteral("Не удалось получить картинку с кодом."),
     QStringLiteral("Затем введите ID анкеты заново, чтобы запросить картинку.")},
    {Action::update, TaskName::update, QStringLiteral("Не удалось проверить обновления программы."),
     QStringLiteral("Программа проверит обновления при следующем запуске.")},
    {Action::updateDownload, QStringLiteral("update-download"), QStringLiteral("Не удалось загрузить обновление программы."),
     QString()},
    {Action::close, TaskName::close, QStringLiteral("При закрытии программы не удалось сохранить настройки."), QString()},
    {Action::startUp, QStringLiteral("start-up"), QStringLiteral("Программа запустилась не полностью."),
     QStringLiteral("Затем перезапустите программу.")},
    {Action::exportCsv, QStringLiteral("export"), QStringLiteral("Не удалось сохранить файл CSV."), QString()},
    {Action::profileIdEntry, QStringLiteral("Edit1"), actionNotDone, QString()},
    {Action::settings, QStringLiteral("ComboBox1"), settingsNotSaved, QString()},
    {Action::ageFrom, QStringLiteral("ageFrom"), settingsNotSaved, QString()},
    {Action::ageTo, QStringLiteral("ageTo"), settingsNotSaved, QString()},
    {Action::startOrStop, QStringLiteral("Button1"), QStringLiteral("Не удалось начать или остановить рассылку."), QString()},
    {Action::templateTick, QStringLiteral("CheckListBox1"), QStringLiteral("Не удалось отметить шаблон."), QString()},
};

// Scans the table in order; an action missing from it reaches Q_UNREACHABLE, which is undefined
// behaviour in a release build.
const ActionText &textOf(Action action)
{
    for (const ActionText &a : actions) {
        if (a.action == action)
            return a;
    }
    Q_UNREACHABLE();
}

// Why it failed, and what to check first.
struct FailureText {
    Failure kind;
    QString why;
    QString check;
    // Only rows marked true let operatorMessage add the action's retry step.
    bool siteTrouble;  // trying the action again may help
};

// The general reasons; failureText falls back to these for every action.
const FailureText failures[] = {
    {Failure::connectionRefused, QStringLiteral("Сайт не отвечает."),
     QStringLiteral("Проверьте подключение к интернету."), true},
    {Failure::hostNotFound, QStringLiteral("Адрес сайта не найден."),
     QStringLiteral("Проверьте подключение к интернету и адрес сайта в настройках."), true},
    {Failure::connectionLost, QStringLiteral("Связь с сайтом прервалась."),
     QStringLiteral("Проверьте подключение к интернету."), true},
    {Failure::timeOut, QStringLiteral("Сайт не ответил вовремя."),
     QStringLiteral("Проверьте подключение к интернету или подождите несколько минут."), true},
    {Failure::serverError, QStringLiteral("На сайте произошла ошибка."),
     QStringLiteral("Подождите несколько минут."), true},
    {Failure::unexpectedAnswer, QStringLiteral("Сайт ответил не так, как ожидалось."),
     QStringLiteral("Проверьте адрес сайта в настройках."), true},
    {Failure::tooLarge, QStringLiteral("Сайт прислал слишком большую страницу."),
     QStringLiteral("Подождите несколько минут."), true},
    {Failure::malformedPage, QStringLiteral("Страница сайта не прочитана: она выглядит не так, как обычно."),
     QStringLiteral("Подождите несколько минут; если не поможет, сообщите разработчику."), true},
    {Failure::notWritable, QStringLiteral("Файл в папке программы недоступен для записи."),
     QStringLiteral("Проверьте права на запись в папку программы и свободное место на диске."), false},
    {Failure::diskFull, QStringLiteral("На диске с папкой программы закончилось свободное место."),
     QStringLiteral("Освободите место на диске."), false},
    {Failure::templateTableMissing, QStringLiteral("Список шаблонов этой анкеты не найден."),
     QStringLiteral("Получите шаблоны заново: нажмите Enter в поле кода с картинки."), false},
    {Failure::closing, QStringLiteral("Программа закрывается."), QString(), false},
    {Failure::abandoned, QStringLiteral("Чтение страницы сайта прервано."), QString(), false},
    {Failure::sessionLost, QStringLiteral("Сайт завершил сеанс анкеты."),
     QStringLiteral("Введите код с новой картинки и нажмите Enter, чтобы войти снова."), false},
};

// A file the operator saves where the operator chose: the folder is the chosen one, not the
// program's.
const FailureText chosenFolderFailures[] = {
    {Failure::folderMissing, QStringLiteral("Выбранной папки нет."), QStringLiteral("Выберите другую папку."), false},
    {Failure::accessDenied, QStringLiteral("В выбранную папку запись запрещена."),
     QStringLiteral("Выберите другую папку или получите права на запись в эту."), false},
    {Failure::diskFull, QStringLiteral("На диске с выбранной папкой закончилось свободное место."),
     QStringLiteral("Освободите место на диске или выберите папку на другом диске."), false},
    {Failure::notWritable, QStringLiteral("Файл в выбранной папке записать не удалось."),
     QStringLiteral("Подробности — в окне отладки (F12)."), false},
};

// Replaces why and check for a Failure kind found in no table.
const QString unknownWhy = QStringLiteral("Подробности — в окне отладки (F12).");

} // namespace


QString actionName(Action action)
{
    return textOf(action).name;
}

// Returns nullopt for a name that matches no row.
std::optional<Action> actionNamed(const QString &name)
{
    for (const ActionText &a : actions) {
        if (a.name == name)
            return a.action;
    }
    return std::nullopt;
}

namespace {

// For a CSV export the chosen-folder rows come first, so diskFull and notWritable name the chosen
// folder; other kinds, such as timeOut, fall through to the general table, and an unknown kind
// gives nullptr.
const FailureText *failureText(std::optional<Action> action, Failure kind)
{
    if (action == Action::exportCsv) {
        for (const FailureText &f : chosenFolderFailures) {
            if (f.kind == kind)
                return &f;
        }
    }
    for (const FailureText &f : failures) {
        if (f.kind == kind)
            return &f;
    }
    return nullptr;
}

} // namespace

// Uses no action, so only the general table applies; a kind found in no table is described as an
// unexpected answer.
QString failureWhy(Failure kind)
{
    const FailureText *f = failureText(std::nullopt, kind);
    return f ? f->why : QStringLiteral("Сайт ответил не так, как ожидалось.");
}

// Joins the parts with spaces; for example, retrieval with timeOut gives the failed login, "Сайт
// не ответил вовремя.", the connection check and the Enter retry step, while a kind found in no
// table gives only what failed plus the debug-window pointer.
QString operatorMessage(std::optional<Action> action, Failure kind)
{
    // Without an action the message begins with actionNotDone and never has a retry step.
    const ActionText *text = action ? &textOf(*action) : nullptr;
    const QString tryAgain = text ? text->tryAgain : QString();
    QStringList parts{text ? text->whatFailed : actionNotDone};
    const FailureText *f = failureText(action, kind);
    if (!f) {
        parts << unknownWhy;
        return parts.join(u' ');
    }
    parts << f->why;
    if (!f->check.isEmpty())
        parts << f->check;
    // Failures in the program's own folder or files leave out the retry step, since repeating the
    // action alone does not help.
    if (f->siteTrouble && !tryAgain.isEmpty())
        parts << tryAgain;
    return parts.join(u' ');
}

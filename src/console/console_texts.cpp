#include "console_texts.h"

namespace {

struct CommandHelp {
    const char16_t *usage;
    const char16_t *what;
};

const CommandHelp commands[] = {
    {u"id ID", u"ID анкеты: буква C и шесть цифр; по нему запрашивается картинка с кодом"},
    {u"password TEXT", u"пароль анкеты"},
    {u"code TEXT", u"код с картинки"},
    {u"wait-captcha", u"дождаться новой картинки с кодом (не дольше 60 секунд)"},
    {u"get-templates", u"войти на сайт и получить шаблоны"},
    {u"tick I", u"отметить шаблон I (номер из строки template, с 0)"},
    {u"untick I", u"снять отметку с шаблона I"},
    {u"photo N", u"фильтр по фото: 0 всем мужчинам, 1 только с фото, 2 только без фото"},
    {u"age-from AGE", u"мужчины не моложе AGE лет; AGE от 18 до 99"},
    {u"age-to AGE", u"мужчины не старше AGE лет; AGE от 18 до 99"},
    {u"start", u"начать рассылку"},
    {u"stop", u"остановить рассылку"},
    {u"wait-run", u"дождаться конца рассылки"},
    {u"pause", u"приостановить рассылку перед следующим мужчиной"},
    {u"resume", u"продолжить приостановленную рассылку"},
    {u"state", u"показать состояние анкеты (строка state)"},
    {u"stats [YYYY-MM-DD] [scope=agency]", u"итоги дня из истории (без даты — сегодня; scope=agency — всё агентство с сервера истории)"},
    {u"profile ID", u"сделать анкету ID текущей, открыв её, если она новая"},
    {u"profile", u"вернуться к первой анкете"},
    {u"profiles", u"список открытых анкет с их состоянием и итогами дня"},
    {u"close-profile ID", u"закрыть анкету ID: рассылка остановлена, настройки сохранены"},
    {u"remember-ticks 0|1", u"1: отмечать те же шаблоны снова после каждого получения"},
    {u"pace MIN MAX", u"пауза от MIN до MAX секунд перед каждым письмом"},
    {u"pass-pause SECONDS", u"пауза перед новым поиском после прохода без писем"},
    {u"daily-cap N|off", u"не больше N писем в день"},
    {u"skip-answered on|off", u"до конца дня пропускать мужчин с окончательным ответом"},
    {u"block MANID", u"никогда не писать мужчине MANID"},
    {u"unblock MANID", u"снова писать мужчине MANID"},
    {u"window HH:MM HH:MM|off", u"дневное окно: рассылка начинается и кончается в эти часы"},
    {u"sleep MS", u"подождать MS миллисекунд"},
    {u"help", u"этот список"},
    {u"quit", u"закрыть программу (как и конец ввода)"},
};

// The window's advice and the console's words for it.
struct Advice {
    const char16_t *window;
    const char16_t *console;
};

const Advice advice[] = {
    {u"нажмите Enter в поле кода с картинки", u"дайте команду get-templates"},
    {u"введите ID анкеты заново", u"введите ID анкеты заново (команда id без ID, затем id с ID)"},
    {u"получите шаблоны и начните рассылку снова",
     u"получите шаблоны (get-templates) и начните рассылку снова (start)"},
    {u"Подробности — в окне отладки (F12).", u"Подробности — в строке log выше."},
};

} // namespace

QStringList consoleHelpLines()
{
    QStringList lines;
    for (const CommandHelp &c : commands)
        lines << QString::fromUtf16(c.usage) + QStringLiteral(" — ") + QString::fromUtf16(c.what);
    return lines;
}

QString consoleAdvice(QString windowMessage)
{
    for (const Advice &a : advice)
        windowMessage.replace(QString::fromUtf16(a.window), QString::fromUtf16(a.console));
    return windowMessage;
}

/*
 * Turns window advice inside operator messages into console advice: each known window phrase is
 * replaced by the console's wording, and the rest of the message is kept as it is.
 */
#include "console_texts.h"

namespace {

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

QString consoleAdvice(QString windowMessage)
{
    // Replaces every occurrence, pair by pair in table order; a message with none of the phrases
    // comes back unchanged.
    for (const Advice &a : advice)
        windowMessage.replace(QString::fromUtf16(a.window), QString::fromUtf16(a.console));
    return windowMessage;
}

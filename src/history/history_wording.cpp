/*
 * Turns stored outcome and run end-reason names into the operator's Russian words through two
 * fixed tables searched in order. A name that is absent from a table comes back unchanged. Each
 * end reason has a sentence form and a short column form, and both are found through one shared
 * lookup.
 */
#include "history_wording.h"

#include "attempt_outcome.h"
#include "history_records.h"

namespace {

// The outcome member is a reference to the outcome constant, so each entry compares against
// whatever that constant holds.
struct OutcomeWording {
    const QString &outcome;
    QString text;
};

const OutcomeWording outcomes[] = {
    {Outcome::sent, QStringLiteral("отправлено")},
    {Outcome::manDailyLimit, QStringLiteral("мужчина получил максимум писем")},
    {Outcome::profileMaximum, QStringLiteral("максимум писем анкеты")},
    {Outcome::quotaA, QStringLiteral("квота шаблонов A исчерпана")},
    {Outcome::quotaB, QStringLiteral("квота шаблонов B исчерпана")},
    {Outcome::alreadySent, QStringLiteral("уже отправлено")},
    {Outcome::refused, QStringLiteral("мужчине писать запрещено")},
    {Outcome::unknownAnswer, QStringLiteral("неизвестный ответ сайта")},
    {Outcome::failed, QStringLiteral("ошибка связи или страницы")},
    {Outcome::templateError, QStringLiteral("ошибка шаблона")},
    {Outcome::pending, QStringLiteral("ждёт ответа сайта")},
    {Outcome::interrupted, QStringLiteral("неизвестно (программа прервана)")},
};

struct EndReasonWording {
    const QString &endReason;
    QString text;
    QString shortText;
};

const EndReasonWording endReasons[] = {
    {RunEnd::stop, QStringLiteral("остановлена оператором"), QStringLiteral("остановлена")},
    {RunEnd::profileMaximum, QStringLiteral("анкета отправила максимум писем"), QStringLiteral("максимум анкеты")},
    {RunEnd::quotas, QStringLiteral("квоты выбранных шаблонов исчерпаны"), QStringLiteral("квоты исчерпаны")},
    {RunEnd::noMen, QStringLiteral("подходящих мужчин онлайн нет"), QStringLiteral("нет мужчин онлайн")},
    {RunEnd::closed, QStringLiteral("программа закрыта"), QStringLiteral("программа закрыта")},
    {RunEnd::error, QStringLiteral("ошибка"), QStringLiteral("ошибка")},
    {RunEnd::interrupted, QStringLiteral("программа была прервана"), QStringLiteral("программа прервана")},
    {RunEnd::dailyCap, QStringLiteral("анкета отправила свой дневной лимит писем"), QStringLiteral("дневной лимит")},
    {RunEnd::schedule, QStringLiteral("остановлена по расписанию"), QStringLiteral("по расписанию")},
    {RunEnd::sessionLost, QStringLiteral("сайт завершил сеанс анкеты"), QStringLiteral("сеанс завершён сайтом")},
};

// Linear search over the ten end reasons; it returns null when the reason is not listed, and both
// callers turn that into the raw name.
const EndReasonWording *endReasonWording(const QString &endReason)
{
    for (const EndReasonWording &w : endReasons) {
        if (w.endReason == endReason)
            return &w;
    }
    return nullptr;
}

} // namespace

QString outcomeText(const QString &outcome)
{
    for (const OutcomeWording &w : outcomes) {
        if (w.outcome == outcome)
            return w.text;
    }
    // Falling back to the raw name keeps an unlisted outcome visible; an empty name gives an empty
    // text.
    return outcome;
}

QString endReasonText(const QString &endReason)
{
    const EndReasonWording *w = endReasonWording(endReason);
    // RunEnd::quotas gives the full sentence here, while endReasonShortText gives the column form;
    // an unknown reason gives itself in both.
    return w ? w->text : endReason;
}

QString endReasonShortText(const QString &endReason)
{
    const EndReasonWording *w = endReasonWording(endReason);
    return w ? w->shortText : endReason;
}

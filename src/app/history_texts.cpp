/*
 * Turns the stored keys of message outcomes and run end reasons into the Russian phrases the
 * operator reads, and builds the one-line summary of a finished run. Each translation walks a
 * fixed list of key and text pairs, and a key missing from the list is returned unchanged, so
 * stored values that the list does not know still show as written.
 */
#include "history_texts.h"

#include "history/history_store.h"

#include <utility>

namespace {

using Names = std::initializer_list<std::pair<QString, QString>>;

// Linear scan in list order: the first pair whose key equals name wins, so a duplicated key keeps
// its earlier text.
QString lookUp(const Names &names, const QString &name)
{
    for (const auto &[key, text] : names) {
        if (key == name)
            return text;
    }
    return name;  // a name of a newer version, shown as it is
}

} // namespace

QString outcomeText(const QString &outcome)
{
    // The table is built anew on each call; an outcome key not listed here is returned as stored.
    return lookUp({{Outcome::sent, QStringLiteral("отправлено")},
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
                   {Outcome::interrupted, QStringLiteral("неизвестно (программа прервана)")}},
                  outcome);
}

QString endReasonText(const QString &endReason)
{
    // Same fallback as outcomes: an unlisted end reason reaches the operator as its raw key.
    return lookUp({{RunEnd::stop, QStringLiteral("остановлена оператором")},
                   {RunEnd::profileMaximum, QStringLiteral("анкета отправила максимум писем")},
                   {RunEnd::quotas, QStringLiteral("квоты выбранных шаблонов исчерпаны")},
                   {RunEnd::noMen, QStringLiteral("подходящих мужчин онлайн нет")},
                   {RunEnd::closed, QStringLiteral("программа закрыта")},
                   {RunEnd::error, QStringLiteral("ошибка")},
                   {RunEnd::dailyCap, QStringLiteral("анкета отправила свой дневной лимит писем")},
                   {RunEnd::sessionLost, QStringLiteral("сайт завершил сеанс анкеты")}},
                  endReason);
}

QString runSummaryText(const RunSummary &s)
{
    // The arguments fill %1 to %4 in order: sent 3, notSent 1, failed 0 and endReason "stop" give
    // "отправлено 3, не отправлено 1, ошибок 0. Причина: остановлена оператором."
    return QStringLiteral("Рассылка завершена: отправлено %1, не отправлено %2, ошибок %3. Причина: %4.")
        .arg(s.sent)
        .arg(s.notSent)
        .arg(s.failed)
        .arg(endReasonText(s.endReason));
}

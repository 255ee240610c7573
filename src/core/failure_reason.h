/*
 * Turns a failure into the Russian reason the log and debug memo show. failureCause maps each
 * Failure kind to a short Russian cause. failureReason appends the technical message in
 * parentheses, unless the kind is other and the message already contains Cyrillic.
 */
#pragma once
// A failure as the log and the debug memo give it: what happened in Russian, the technical
// message after it in parentheses ("сайт ответил 500 (the site answered 500 ... for ...)").

#include "errors.h"

#include <QRegularExpression>

inline QString failureCause(Failure kind, const QString &technical)
{
    switch (kind) {
    case Failure::connectionRefused:
        return QStringLiteral("сайт не отвечает");
    case Failure::hostNotFound:
        return QStringLiteral("адрес сайта не найден");
    case Failure::connectionLost:
        return QStringLiteral("связь с сайтом прервалась");
    case Failure::timeOut:
        return QStringLiteral("сайт не ответил вовремя");
    case Failure::serverError:
    case Failure::unexpectedAnswer: {
        // When the technical message starts with "the site answered" and a number, the cause
        // carries that status: "the site answered 503 for ..." gives the cause ending in 503.
        // Otherwise a generic cause is chosen by kind.
        static const QRegularExpression status(QStringLiteral("^the site answered (\\d+)"));
        const QRegularExpressionMatch m = status.match(technical);
        if (m.hasMatch())
            return QStringLiteral("сайт ответил ") + m.captured(1);
        return kind == Failure::serverError ? QStringLiteral("ошибка на сайте") : QStringLiteral("неожиданный ответ сайта");
    }
    case Failure::tooLarge:
        return QStringLiteral("слишком большой ответ сайта");
    case Failure::malformedPage:
        return QStringLiteral("страница сайта не прочитана");
    case Failure::notWritable:
        return QStringLiteral("файл недоступен для записи");
    case Failure::diskFull:
        return QStringLiteral("на диске нет места");
    case Failure::accessDenied:
        return QStringLiteral("нет прав на запись в папку");
    case Failure::folderMissing:
        return QStringLiteral("папки нет");
    case Failure::templateTableMissing:
        return QStringLiteral("таблица шаблонов не найдена");
    case Failure::damagedFile:
        return QStringLiteral("файл базы данных повреждён");
    case Failure::closing:
        return QStringLiteral("программа закрывается");
    case Failure::abandoned:
        return QStringLiteral("чтение страницы прервано");
    case Failure::sessionLost:
        return QStringLiteral("сайт завершил сеанс анкеты");
    // Failure::other leaves the switch and takes the generic cause below.
    case Failure::other:
        break;
    }
    return QStringLiteral("сбой");
}

// Our own Russian messages stand alone; a technical one follows the cause in parentheses.
inline QString failureReason(Failure kind, const QString &technical)
{
    // A single character from U+0400 to U+04FF is enough: a message of kind other that contains
    // one is returned alone, with no cause before it.
    static const QRegularExpression cyrillic(QStringLiteral("[\\x{0400}-\\x{04FF}]"));
    if (kind == Failure::other && technical.contains(cyrillic))
        return technical;
    return failureCause(kind, technical) + QStringLiteral(" (") + technical + u')';
}

inline QString failureReason(const std::exception &e)
{
    // Takes kind and message from a VelarionError; any other exception gives kind other and its
    // what() text.
    return failureReason(failureKind(e), errorMessage(e));
}

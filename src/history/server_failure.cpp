/*
 * Maps a server or libpq error message to a ServerFailure kind by trying case-insensitive patterns
 * in order. Each kind then maps to the operator's words: what happened, what to do, and a short
 * state. The notice and header builders add that records wait in the file, and the header picks
 * its ending by whether the kind counts as the server being away. checkHistoryServer connects once
 * and fills a ServerCheck either from the server's version or from the caught error.
 */
#include "history/server_failure.h"

#include "core/errors.h"
#include "history/server_history_store.h"

#include <QRegularExpression>

namespace {

// Shared by every kind that means the server cannot be reached; serverAwayHeader tells those kinds
// apart by comparing against this text.
const QString awayState = QStringLiteral("недоступен");  // as the old notice said, for a server gone

struct FailureWords {
    ServerFailure failure;
    QString what;
    QString advice;
    QString state;
};

const FailureWords words[] = {
    {ServerFailure::wrongPassword, QStringLiteral("Сервер агентства не принял пароль."),
     QStringLiteral("Проверьте пользователя и пароль в настройках сервера агентства."), QStringLiteral("не принял пароль")},
    {ServerFailure::noPassword, QStringLiteral("Сервер агентства требует пароль, а он не задан."),
     QStringLiteral("Введите пароль в настройках сервера агентства."), QStringLiteral("требует пароль")},
    {ServerFailure::noDatabase, QStringLiteral("На сервере агентства нет такой базы данных."),
     QStringLiteral("Проверьте имя базы; создаёт её администратор сервера (см. README)."),
     QStringLiteral("не нашёл базу данных")},
    {ServerFailure::noRole, QStringLiteral("На сервере агентства нет такого пользователя."),
     QStringLiteral("Проверьте имя пользователя; создаёт его администратор сервера (см. README)."),
     QStringLiteral("не знает пользователя")},
    {ServerFailure::notAllowed, QStringLiteral("Сервер агентства не пускает этого пользователя с этой машины."),
     QStringLiteral("Администратору сервера: добавьте строку hostssl в pg_hba.conf (см. README)."),
     QStringLiteral("не пускает эту машину")},
    {ServerFailure::tlsRequired, QStringLiteral("Сервер агентства принимает только защищённые соединения (TLS)."),
     QStringLiteral("Выберите режим TLS require, verify-ca или verify-full."), QStringLiteral("требует TLS")},
    {ServerFailure::tls, QStringLiteral("Защищённое соединение (TLS) с сервером агентства не установлено."),
     QStringLiteral("Проверьте файл сертификата центра (CA), имя сервера и режим TLS."),
     QStringLiteral("не установил защищённое соединение")},
    {ServerFailure::refused, QStringLiteral("Сервер агентства не отвечает: соединение отклонено."),
     QStringLiteral("Проверьте адрес и порт сервера и что сервер запущен."), awayState},
    {ServerFailure::hostUnknown, QStringLiteral("Адрес сервера агентства не найден."),
     QStringLiteral("Проверьте имя сервера и подключение к сети."), awayState},
    {ServerFailure::timeout, QStringLiteral("Сервер агентства не ответил вовремя."),
     QStringLiteral("Проверьте подключение к сети и что сервер запущен."), awayState},
    {ServerFailure::noDriver, QStringLiteral("Драйвер PostgreSQL для Qt не установлен."),
     QStringLiteral("Установите пакет libqt6sql6-psql."), awayState},
    {ServerFailure::other, QStringLiteral("Связь с сервером агентства не удалась."),
     QStringLiteral("Подробности — в окне отладки (F12)."), awayState},
};

const FailureWords &wordsOf(ServerFailure failure)
{
    for (const FailureWords &w : words) {
        if (w.failure == failure)
            return w;
    }
    // The last entry is ServerFailure::other, so a kind without a row of its own, such as none,
    // gets the generic words.
    return words[std::size(words) - 1];
}

// The marks of each kind in the server's and libpq's messages, in the order they are tried: a
// pg_hba refusal of a connection without TLS is the server asking for TLS.
struct FailureMark {
    ServerFailure failure;
    QRegularExpression pattern;
};

QRegularExpression mark(const char *pattern)
{
    return QRegularExpression(QString::fromUtf8(pattern), QRegularExpression::CaseInsensitiveOption);
}

// The first match wins. noDriver is tried first, and tlsRequired comes before notAllowed because a
// refusal without encryption also contains the plain pg_hba text. Likewise tls comes before
// refused, so any message mentioning ssl or a certificate counts as a TLS failure.
const FailureMark marks[] = {
    {ServerFailure::noDriver, mark("libqt6sql6-psql")},
    {ServerFailure::wrongPassword, mark("password authentication failed|не прошёл проверку подлинности \\(по паролю\\)")},
    {ServerFailure::noPassword, mark("no password supplied|пароль не указан")},
    {ServerFailure::noDatabase, mark("database \".*\" does not exist|база данных \".*\" не существует")},
    {ServerFailure::noRole, mark("role \".*\" does not exist|роль \".*\" не существует")},
    {ServerFailure::tlsRequired, mark("(no pg_hba\\.conf entry|в pg_hba\\.conf нет записи).*(no encryption|без шифрования)")},
    {ServerFailure::notAllowed, mark("no pg_hba\\.conf entry|в pg_hba\\.conf нет записи")},
    {ServerFailure::tls, mark("ssl|certificate|сертификат")},
    {ServerFailure::refused, mark("connection refused|в соединении отказано|no such file or directory|нет такого файла")},
    {ServerFailure::hostUnknown, mark("could not translate host name|преобразовать имя")},
    {ServerFailure::timeout, mark("timeout expired|тайм-аут")},
};

} // namespace

ServerFailure classifyServerFailure(const QString &technical)
{
    const QString reason = serverReasonOf(technical);  // the address may hold any of the marks
    for (const FailureMark &m : marks) {
        if (m.pattern.match(reason).hasMatch())
            return m.failure;
    }
    // A message that none of the marks match, including an empty one, is other.
    return ServerFailure::other;
}

QString serverFailureText(ServerFailure failure)
{
    const FailureWords &w = wordsOf(failure);
    return w.what + u' ' + w.advice;
}

QString serverFailureText(const QString &technical)
{
    return serverFailureText(classifyServerFailure(technical));
}

QString serverFailureMessage(const QString &technical)
{
    // The reason is trimmed before it goes in parentheses, so trailing whitespace does not end up
    // inside them.
    return serverFailureText(technical) + QStringLiteral(" (") + serverReasonOf(technical).trimmed() + u')';
}

QString serverStateText(ServerFailure failure)
{
    return wordsOf(failure).state;
}

namespace {

QString serverAwayState(const QString &technical, bool runGoing)
{
    // The suffix differs only in whether a run is going; either way it says the records wait in
    // the file.
    return serverStateText(classifyServerFailure(technical))
           + (runGoing ? QStringLiteral(": рассылка идёт, записи ждут в файле") : QStringLiteral(": записи ждут в файле"));
}

} // namespace

QString serverAwayNotice(const QString &technical, bool runGoing)
{
    return QStringLiteral("Сервер общей истории ") + serverAwayState(technical, runGoing);
}

QString serverAwayHeader(const QString &technical, bool runGoing)
{
    // A password authentication failure gives the state "не принял пароль", not the away text, so
    // the header promises the records leave once the server accepts them. A timeout gives the away
    // text, so the promise is for the server's return.
    const bool away = serverStateText(classifyServerFailure(technical)) == awayState;
    return serverAwayState(technical, runGoing)
           + (away ? QStringLiteral(" и уйдут, когда сервер вернётся.") : QStringLiteral(" и уйдут, когда сервер их примет."));
}

QString ServerCheck::text() const
{
    // The version is known only when connected; otherwise the failure's two sentences stand alone.
    if (connected())
        return QStringLiteral("Соединение установлено: PostgreSQL %1.").arg(version);
    return serverFailureText(failure);
}

ServerCheck checkHistoryServer(const HistoryServerAddress &address)
{
    // A default ServerCheck has failure none, so reaching the end without an exception reads as
    // connected.
    ServerCheck check;
    try {
        // Either connecting or reading the version may throw. In that case the version stays empty
        // and the failure is classified from the server's reason.
        ServerHistoryStore server(address);
        check.version = server.serverVersion();
    } catch (const VelarionError &e) {
        check.serverReason = serverReasonOf(e.message());
        check.failure = classifyServerFailure(check.serverReason);
    }
    return check;
}

#pragma once
// Why the agency's server could not be used, in the operator's words: one table for the
// connection check, the console, the agency's readings and the notice. The kind is read from the
// server's and libpq's own message (English, or Russian where they speak it), since a refused
// connection carries no SQLSTATE to the driver.

#include "history/history_server_address.h"

#include <QString>

enum class ServerFailure {
    none,
    wrongPassword,  // 28P01
    noPassword,     // the server asks for one and none was given
    noDatabase,     // 3D000
    noRole,         // 28000: no such role
    notAllowed,     // 28000: no pg_hba.conf line lets this user in from here
    tlsRequired,    // the server takes only TLS connections, and this one was not
    tls,            // TLS could not be set up: certificate, CA file, host name
    refused,        // nobody listens there
    hostUnknown,    // the name does not resolve
    timeout,        // no answer in time
    noDriver,       // Qt's PostgreSQL driver is missing
    other,
};

ServerFailure classifyServerFailure(const QString &technical);

// What happened and what to do, in two sentences ("Сервер агентства не принял пароль. Проверьте ...").
QString serverFailureText(ServerFailure failure);
// The same, from the technical message.
QString serverFailureText(const QString &technical);
// The words and the server's own reason in parentheses, for a reading that failed: the kind
// can be read back from it.
QString serverFailureMessage(const QString &technical);
// How the server is, after "Сервер общей истории": "недоступен", "не принял пароль", ...
QString serverStateText(ServerFailure failure);
// The notice of a server gone or refusing: says a run goes only when one does.
QString serverAwayNotice(const QString &technical, bool runGoing);
// The statistics header's end after the server's address.
QString serverAwayHeader(const QString &technical, bool runGoing);

// The answer to a connection check.
struct ServerCheck {
    ServerFailure failure = ServerFailure::none;
    QString version;       // the server's, when connected
    QString serverReason;  // the server's or libpq's own words (never the password)

    bool connected() const { return failure == ServerFailure::none; }
    // "Соединение установлено: PostgreSQL 15.5." or the failure's words.
    QString text() const;
};

// Connects (no table is made or read) and answers how it went. Blocks up to the connection's
// time-out: call it off the window's thread.
ServerCheck checkHistoryServer(const HistoryServerAddress &address);

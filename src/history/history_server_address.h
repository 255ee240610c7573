#pragma once
// Where the agency's shared history lives: a PostgreSQL server every copy of the program writes
// to. An empty host means there is none and the history stays in the local file alone.
// The address comes from the settings ([HISTORY]) or, for one start, from
// --history-server postgresql://USER[:PASSWORD]@HOST:PORT/DATABASE; as with libpq, a host that
// starts with '/' is the folder of the server's Unix socket, also given as ?host=/folder.
// ?sslmode= and ?sslrootcert= choose how the connection is protected, as in libpq.

#include <QString>
#include <QStringList>

struct HistoryServerAddress {
    QString host;
    int port = 5432;
    QString database;
    QString user;
    QString password;
    QString sslMode{};  // empty: the default (see effectiveSslMode)
    QString caFile{};   // the certificate of the authority that signed the server's

    bool isSet() const { return !host.isEmpty(); }
    // This machine: a socket folder, localhost or a loopback address.
    bool isLocal() const;
    // The mode chosen, else for another machine verify-full with a CA file and require without;
    // empty for this machine (libpq's own default).
    QString effectiveSslMode() const;
    // The TLS part of the driver's connect options ("sslmode=require;sslrootcert='/ca.pem'").
    QString tlsOptions() const;
    // For the log and the operator: everything but the password.
    QString displayText() const;
    // The address as typed: the password as "***" when there is one.
    QString maskedUri() const;
    bool operator==(const HistoryServerAddress &) const = default;
};

// Reads a postgresql:// or postgres:// address; throws VelarionError saying what is wrong (never
// repeating the password) when the text is not one.
HistoryServerAddress parseHistoryServerUri(const QString &uri);

// libpq's TLS modes, as the settings and the address spell them.
const QStringList &sslModes();
// Throws VelarionError when mode is neither empty nor one of sslModes().
void checkSslMode(const QString &mode);

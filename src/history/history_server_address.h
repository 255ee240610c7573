#pragma once
// Where the agency's shared history lives: a PostgreSQL server every copy of the program writes
// to. An empty host means there is none and the history stays in the local file alone.
// The address comes from the settings ([HISTORY]) or, for one start, from
// --history-server postgresql://USER[:PASSWORD]@HOST:PORT/DATABASE; as with libpq, a host that
// starts with '/' is the folder of the server's Unix socket, also given as ?host=/folder.
// ?sslmode= and ?sslrootcert= choose how the connection is protected, as in libpq.

#include "core/pending_secret.h"

#include <QString>
#include <QStringList>
#include <memory>

struct HistoryServerAddress {
    QString host;
    int port = 5432;
    QString database;
    QString user;
    QString password;
    // Set when the password is still on its way from the system's keyring (the program has just
    // started): the connection waits for it, off the window's thread, rather than try without.
    std::shared_ptr<PendingSecret> passwordToCome{};
    QString sslMode{};  // empty: the default (see effectiveSslMode)
    QString caFile{};   // the certificate of the authority that signed the server's

    bool isSet() const { return !host.isEmpty(); }
    // The password to connect with; may wait for the one to come, at most a keyring's answer time.
    QString connectionPassword() const;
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

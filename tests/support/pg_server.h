#pragma once
// A throwaway PostgreSQL server for one test: a fresh cluster in a temporary folder, listening
// only on a Unix socket in that folder (no TCP), removed afterwards. It never touches a server of
// the system. PostgreSQL refuses to run as root, so under root the cluster belongs to `nobody`
// and its programs run as that user (runuser). The test process connects over the socket as the
// cluster's superuser "velarion", trusted there.
// Opt-in (useTlsAndPasswords before start): the server also listens on 127.0.0.1 at a free port,
// with a certificate made for the test by a CA of its own, and takes TCP connections over TLS
// only (hostssl) for a role with a scram-sha-256 password.

#include "history/history_server_address.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>

#ifndef _WIN32
#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#endif

// A session of the test's own on a server, beside the program's: statements, counts, and a lock
// on the attempts that holds every other statement on them, as a busy or stalled server does.
class PgSession {
public:
    explicit PgSession(const HistoryServerAddress &address)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(address.host);
        db.setPort(address.port);
        db.setDatabaseName(address.database);
        db.setUserName(address.user);
        opened = db.open();
    }
    ~PgSession() { QSqlDatabase::removeDatabase(name); }
    PgSession(const PgSession &) = delete;
    PgSession &operator=(const PgSession &) = delete;

    bool exec(const QString &statement)
    {
        QSqlQuery q(QSqlDatabase::database(name));
        return opened && q.exec(statement);
    }

    // The first column of the statement's first row; -1 when it fails.
    int count(const QString &statement)
    {
        QSqlQuery q(QSqlDatabase::database(name));
        return opened && q.exec(statement) && q.next() ? q.value(0).toInt() : -1;
    }

    // The first column of the statement's first row as text; empty when it fails.
    QString text(const QString &statement)
    {
        QSqlQuery q(QSqlDatabase::database(name));
        return opened && q.exec(statement) && q.next() ? q.value(0).toString() : QString();
    }

    bool lockAttempts() { return exec(QStringLiteral("BEGIN")) && exec(QStringLiteral("LOCK TABLE attempts IN ACCESS EXCLUSIVE MODE")); }
    bool release() { return exec(QStringLiteral("COMMIT")); }

private:
    QString name = QStringLiteral("test-session-%1").arg(quintptr(this));
    bool opened = false;
};

class PgServer {
public:
    static QString binDir() { return QStringLiteral("/usr/lib/postgresql/15/bin/"); }

    // Why no server can be made here: empty when the programs are installed.
    static QString missingReason()
    {
        for (const char *program : {"initdb", "pg_ctl", "postgres"}) {
            if (!QFile::exists(binDir() + QLatin1String(program)))
                return QStringLiteral("PostgreSQL 15 is not installed (no %1%2; scripts/setup installs it)")
                    .arg(binDir(), QLatin1String(program));
        }
        return {};
    }

    PgServer()
    {
        if (!takeFolder())
            return;
#ifdef _WIN32
        makeCluster();
#else
        // initdb is most of the time a server takes to start: a test process makes one cluster
        // and each of its servers starts from a copy.
        static PgServer original{MadeByInitdb{}};
        if (!original.ok()) {
            error = original.failure();
            return;
        }
        runTool({QStringLiteral("cp"), QStringLiteral("-a"), original.dataDir(), dataDir()});
#endif
    }

    ~PgServer()
    {
        if (running)
            runTool({binDir() + QStringLiteral("pg_ctl"), QStringLiteral("-D"), dataDir(), QStringLiteral("-m"),
                     QStringLiteral("immediate"), QStringLiteral("-w"), QStringLiteral("stop")});
    }

    bool ok() const { return error.isEmpty(); }
    QString failure() const { return error; }

    // Starts the server and returns once it takes connections.
    bool start()
    {
        running = runTool({binDir() + QStringLiteral("pg_ctl"), QStringLiteral("-D"), dataDir(), QStringLiteral("-w"),
                           QStringLiteral("-l"), dir.path() + QStringLiteral("/server.log"), QStringLiteral("-o"),
                           QStringLiteral("-k %1 -c listen_addresses='%3' -c fsync=off -p %2")
                               .arg(dir.path())
                               .arg(port)
                               .arg(listenAddress),
                           QStringLiteral("start")});
        return running && (role.isEmpty() || createRole());
    }

    // Before start: TLS on 127.0.0.1 and a role (with a database of its own) that logs in with
    // password. False, with failure() saying why, when the certificates cannot be made.
    bool useTlsAndPasswords(const QString &roleName = QStringLiteral("agent"),
                            const QString &rolePassword = QStringLiteral("s3cret-Pass"))
    {
        if (!ok() || !makeCertificates())
            return false;
        QTcpServer probe;  // a port free now; the server takes it a moment later
        if (!probe.listen(QHostAddress::LocalHost)) {
            error = QStringLiteral("no free TCP port");
            return false;
        }
        port = probe.serverPort();
        probe.close();
        listenAddress = QStringLiteral("127.0.0.1");
        role = roleName;
        password = rolePassword;
        return writeFile(QStringLiteral("pg_hba.conf"),
                         "local all all trust\nhostssl all all 127.0.0.1/32 scram-sha-256\n", false)
               && writeFile(QStringLiteral("postgresql.conf"),
                            "ssl = on\nssl_cert_file = 'server.crt'\nssl_key_file = 'server.key'\n"
                            "password_encryption = 'scram-sha-256'\n", true);
    }

    // The role's address over TCP, verified against the test's CA; its database is named as the role.
    HistoryServerAddress tlsAddress() const
    {
        HistoryServerAddress a{QStringLiteral("127.0.0.1"), port, role, role, password};
        a.sslMode = QStringLiteral("verify-full");
        a.caFile = caFile();
        return a;
    }
    QString caFile() const { return dataDir() + QStringLiteral("/ca.crt"); }
    // A CA that signed nothing of this server's.
    QString otherCaFile() const { return dataDir() + QStringLiteral("/other-ca.crt"); }

    // Stops the server (fast: connections are cut, as when a server goes away).
    bool stop()
    {
        running = !runTool({binDir() + QStringLiteral("pg_ctl"), QStringLiteral("-D"), dataDir(), QStringLiteral("-m"),
                            QStringLiteral("fast"), QStringLiteral("-w"), QStringLiteral("stop")});
        return !running;
    }

    HistoryServerAddress address(const QString &database = QStringLiteral("postgres")) const
    {
        return HistoryServerAddress{dir.path(), port, database, QStringLiteral("velarion"), QString()};
    }

    QString uri() const
    {
        return QStringLiteral("postgresql://velarion@:%1/postgres?host=%2").arg(port).arg(dir.path());
    }

    QString log() const
    {
        QFile file(dir.path() + QStringLiteral("/server.log"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private:
    struct MadeByInitdb {};
    explicit PgServer(MadeByInitdb)
    {
        if (takeFolder())
            makeCluster();
    }

    bool takeFolder()
    {
        if (!dir.isValid()) {
            error = QStringLiteral("no temporary folder");
            return false;
        }
#ifndef _WIN32
        if (geteuid() == 0 && !handToNobody())
            return false;
#endif
        return true;
    }

    void makeCluster()
    {
        runTool({binDir() + QStringLiteral("initdb"), QStringLiteral("-D"), dataDir(), QStringLiteral("-U"),
                 QStringLiteral("velarion"), QStringLiteral("-A"), QStringLiteral("trust"), QStringLiteral("-E"),
                 QStringLiteral("UTF8"), QStringLiteral("--locale=C"), QStringLiteral("--no-sync")});
    }

    QString dataDir() const { return dir.path() + QStringLiteral("/data"); }

    bool makeCertificates()
    {
        const QString openssl = QStringLiteral("openssl");
        const QStringList key{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                              QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
        const auto selfSigned = [&](const QString &name) {
            return runTool(QStringList{openssl, QStringLiteral("req"), QStringLiteral("-x509")} + key
                           + QStringList{QStringLiteral("-keyout"), name + QStringLiteral(".key"), QStringLiteral("-out"),
                                         name + QStringLiteral(".crt"), QStringLiteral("-days"), QStringLiteral("2"),
                                         QStringLiteral("-subj"), QStringLiteral("/CN=") + name},
                           dataDir());
        };
        return selfSigned(QStringLiteral("ca")) && selfSigned(QStringLiteral("other-ca"))
               && runTool(QStringList{openssl, QStringLiteral("req")} + key
                              + QStringList{QStringLiteral("-keyout"), QStringLiteral("server.key"), QStringLiteral("-out"),
                                            QStringLiteral("server.csr"), QStringLiteral("-subj"),
                                            QStringLiteral("/CN=localhost"), QStringLiteral("-addext"),
                                            QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1")},
                          dataDir())
               && runTool({openssl, QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                           QStringLiteral("server.csr"), QStringLiteral("-CA"), QStringLiteral("ca.crt"),
                           QStringLiteral("-CAkey"), QStringLiteral("ca.key"), QStringLiteral("-CAcreateserial"),
                           QStringLiteral("-copy_extensions"), QStringLiteral("copy"), QStringLiteral("-days"),
                           QStringLiteral("2"), QStringLiteral("-out"), QStringLiteral("server.crt")},
                          dataDir())
               && runTool({QStringLiteral("chmod"), QStringLiteral("600"), QStringLiteral("server.key")}, dataDir())
               && runTool({QStringLiteral("chmod"), QStringLiteral("644"), QStringLiteral("ca.crt"),
                           QStringLiteral("other-ca.crt")},
                          dataDir());
    }

    bool writeFile(const QString &name, const char *text, bool append)
    {
        QFile file(dataDir() + u'/' + name);
        if (!file.open(append ? QIODevice::Append : QIODevice::WriteOnly | QIODevice::Truncate)
            || file.write(text) != qint64(qstrlen(text))) {
            error = QStringLiteral("cannot write ") + name;
            return false;
        }
        return true;
    }

    bool createRole()
    {
        PgSession session(address());
        const bool made = session.exec(QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%2'").arg(role, password))
                          && session.exec(QStringLiteral("CREATE DATABASE %1 OWNER %1").arg(role));
        if (!made)
            error = QStringLiteral("cannot create the role ") + role;
        return made;
    }

#ifndef _WIN32
    bool handToNobody()
    {
        const passwd *nobody = getpwnam("nobody");
        if (!nobody || chown(QFile::encodeName(dir.path()).constData(), nobody->pw_uid, nobody->pw_gid) != 0) {
            error = QStringLiteral("cannot give the server's folder to the user nobody");
            return false;
        }
        asNobody = true;
        return true;
    }
#endif

    bool runTool(QStringList command, const QString &workingDir = QString())
    {
        if (asNobody)
            command = QStringList{QStringLiteral("runuser"), QStringLiteral("-u"), QStringLiteral("nobody"),
                                  QStringLiteral("--")}
                      + command;
        QProcess process;
        process.setWorkingDirectory(workingDir.isEmpty() ? dir.path() : workingDir);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(command.takeFirst(), command);
        if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            error = QStringLiteral("%1 failed: %2").arg(command.value(asNobody ? 3 : 0),
                                                          QString::fromLocal8Bit(process.readAll()));
            return false;
        }
        return true;
    }

    QTemporaryDir dir{QStringLiteral("/tmp/vl-pg-XXXXXX")};
    int port = 5432;  // names the socket file only, unless the server listens on TCP too
    QString listenAddress;  // none: the socket alone
    QString role;
    QString password;
    bool asNobody = false;
    bool running = false;
    QString error;
};


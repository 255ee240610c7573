// The agency's server set up from velarion-console, as an operator types it, against a throwaway
// server that takes only TLS and passwords: saved with the password enciphered, used from the
// next start, and every failure said as what it is, the password in none of the output.

#include "console_process.h"
#include "pg_server.h"
#include "temp_program_dir.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

const QStringList quiet = {QStringLiteral("--update-host"), QStringLiteral("127.0.0.1:9"), QStringLiteral("--site"),
                           QStringLiteral("http://127.0.0.1:9")};

class HistoryServerSetupE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const QString reason = PgServer::missingReason(); !reason.isEmpty())
            GTEST_SKIP() << reason.toStdString();
        ASSERT_TRUE(server.useTlsAndPasswords() && server.start()) << server.failure().toStdString();
        password = server.tlsAddress().password;
        ASSERT_FALSE(password.isEmpty());
    }

    QStringList args(const QStringList &more = {}) const
    {
        return QStringList{QStringLiteral("--program-dir"), dir.path()} + quiet + more;
    }

    // postgresql://agent:PASSWORD@127.0.0.1:PORT/agent?sslmode=verify-full&sslrootcert=CA
    QByteArray uri(const QString &password) const
    {
        const HistoryServerAddress a = server.tlsAddress();
        return QStringLiteral("postgresql://%1:%2@127.0.0.1:%3/%4?sslmode=verify-full&sslrootcert=%5")
            .arg(a.user, password)
            .arg(a.port)
            .arg(a.database, a.caFile)
            .toUtf8();
    }

    QByteArray settingsText() const
    {
        QFile ini(dir.file(QStringLiteral("velarion.ini")));
        return ini.open(QIODevice::ReadOnly) ? ini.readAll() : QByteArray();
    }

    PgServer server;
    TempProgramDir dir;
    QString password;  // the role's, once the server has it
};

TEST_F(HistoryServerSetupE2E, SetFromTheConsoleIsUsedAtTheNextStartWithThePasswordEnciphered)
{
    {
        ConsoleProcess console(args());
        console.send("history-server\nhistory-server set " + uri(password) + "\nhistory-server test\nhistory-server\nquit\n");
        console.finish();
        EXPECT_EQ(console.withPrefix(QStringLiteral("ok history-server")).size(), 4) << console.all().toStdString();
        EXPECT_EQ(console.withPrefix(QStringLiteral("history-server off")).size(), 1);
        EXPECT_EQ(console.withPrefix(QStringLiteral("history-server connected version=15")).size(), 1)
            << console.all().toStdString();
        EXPECT_EQ(console.withPrefix(QStringLiteral("history-server postgresql://agent:***@127.0.0.1:")).size(), 2)
            << console.all().toStdString();
        EXPECT_FALSE(console.all().contains(password)) << console.all().toStdString();
    }
    EXPECT_FALSE(settingsText().contains(password.toUtf8()));
    EXPECT_TRUE(settingsText().contains("sslmode=verify-full"));

    ConsoleProcess again(args());
    again.send("stats scope=agency\nquit\n");
    again.finish();
    EXPECT_EQ(again.withPrefix(QStringLiteral("stats day=")).size(), 1) << again.all().toStdString();
    EXPECT_EQ(again.containing(QStringLiteral("общая история агентства: postgresql://agent@127.0.0.1:")).size(), 1);
    EXPECT_TRUE(again.containing(QStringLiteral("недоступен")).isEmpty()) << again.all().toStdString();
    EXPECT_FALSE(again.all().contains(password));
}

TEST_F(HistoryServerSetupE2E, AWrongPasswordIsSaidAsOneByTheTestAndByTheAgencysFigures)
{
    {
        ConsoleProcess console(args());
        console.send("history-server set " + uri(QStringLiteral("wrong-Pass-7")) + "\nhistory-server test\nquit\n");
        console.finish();
        EXPECT_EQ(console.withPrefix(QStringLiteral("error history-server: Сервер агентства не принял пароль.")).size(), 1)
            << console.all().toStdString();
        EXPECT_FALSE(console.all().contains(QStringLiteral("wrong-Pass-7")));
    }
    ConsoleProcess again(args());
    again.send("sleep 500\nstats scope=agency\nquit\n");
    again.finish();
    EXPECT_EQ(again.withPrefix(QStringLiteral("error stats: Сервер агентства не принял пароль.")).size(), 1)
        << again.all().toStdString();
    EXPECT_FALSE(again.all().contains(QStringLiteral("Связь с сайтом")));
    EXPECT_FALSE(again.all().contains(QStringLiteral("wrong-Pass-7")));
}

TEST_F(HistoryServerSetupE2E, APasswordOnTheCommandLineIsWarnedOfAndOffClearsTheServer)
{
    {
        ConsoleProcess console(args({QStringLiteral("--history-server"), QString::fromUtf8(uri(password))}));
        console.send("history-server off\nhistory-server\nquit\n");
        console.finish();
        EXPECT_EQ(console.containing(QStringLiteral("видят другие пользователи этого компьютера")).size(), 1)
            << console.all().toStdString();
        EXPECT_EQ(console.withPrefix(QStringLiteral("history-server off")).size(), 1);
        EXPECT_FALSE(console.all().contains(password));
    }
    ConsoleProcess again(args());
    again.send("history-server\nquit\n");
    again.finish();
    EXPECT_EQ(again.withPrefix(QStringLiteral("history-server off")).size(), 1);
    EXPECT_TRUE(again.containing(QStringLiteral("общая история агентства")).isEmpty());
}

} // namespace

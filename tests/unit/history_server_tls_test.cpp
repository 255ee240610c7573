// The agency's server as an agency runs it: over TLS on another address, with a password. The
// connection check says what went wrong in the operator's words, and the password shows nowhere.

#include "pg_server.h"
#include "core/errors.h"
#include "history/history_server_address.h"
#include "history/server_failure.h"
#include "history/server_history_store.h"

#include <gtest/gtest.h>

namespace {

class TlsServer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!PgServer::missingReason().isEmpty())
            return;
        server = new PgServer;
        if (!server->useTlsAndPasswords() || !server->start())
            ADD_FAILURE() << server->failure().toStdString();
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    void SetUp() override
    {
        if (const QString reason = PgServer::missingReason(); !reason.isEmpty())
            GTEST_SKIP() << reason.toStdString();
        ASSERT_TRUE(server && server->ok()) << (server ? server->failure().toStdString() : std::string());
    }

    static PgServer *server;
};

PgServer *TlsServer::server = nullptr;

struct CheckCase {
    const char *name;
    std::function<void(HistoryServerAddress &)> change;
    ServerFailure expected;
    const char *words;  // what the answer begins with
};

TEST_F(TlsServer, EachWayOfFailingSaysWhatItIs)
{
    const CheckCase cases[] = {
        {"right password, verify-full with the server's CA", [](HistoryServerAddress &) {}, ServerFailure::none,
         "Соединение установлено: PostgreSQL 15"},
        {"wrong password", [](HistoryServerAddress &a) { a.password = QStringLiteral("not-the-Pass"); },
         ServerFailure::wrongPassword, "Сервер агентства не принял пароль."},
        {"verify-full with another CA", [](HistoryServerAddress &a) { a.caFile = server->otherCaFile(); },
         ServerFailure::tls, "Защищённое соединение (TLS) с сервером агентства не установлено."},
        {"verify-full with no CA file there",
         [](HistoryServerAddress &a) { a.caFile = server->caFile() + QStringLiteral(".missing"); }, ServerFailure::tls,
         "Защищённое соединение (TLS)"},
        {"sslmode=disable to a server that takes TLS only", [](HistoryServerAddress &a) { a.sslMode = QStringLiteral("disable"); },
         ServerFailure::tlsRequired, "Сервер агентства принимает только защищённые соединения (TLS)."},
        {"no such database", [](HistoryServerAddress &a) { a.database = QStringLiteral("nodb"); },
         ServerFailure::noDatabase, "На сервере агентства нет такой базы данных."},
        {"nobody listens at the port", [](HistoryServerAddress &a) { a.port = 1; }, ServerFailure::refused,
         "Сервер агентства не отвечает: соединение отклонено."},
        {"no password and none in the environment", [](HistoryServerAddress &a) { a.password.clear(); },
         ServerFailure::noPassword, "Сервер агентства требует пароль, а он не задан."},
    };
    qunsetenv("PGPASSWORD");
    qputenv("PGPASSFILE", "/nonexistent/velarion-pgpass");
    for (const CheckCase &c : cases) {
        SCOPED_TRACE(c.name);
        HistoryServerAddress address = server->tlsAddress();
        c.change(address);
        const ServerCheck check = checkHistoryServer(address);
        EXPECT_EQ(check.failure, c.expected) << check.serverReason.toStdString();
        EXPECT_TRUE(check.text().startsWith(QString::fromUtf8(c.words))) << check.text().toStdString();
        EXPECT_EQ(check.connected(), c.expected == ServerFailure::none);
        for (const QString &shown : {check.text(), check.serverReason}) {
            EXPECT_FALSE(shown.contains(server->tlsAddress().password)) << shown.toStdString();
            EXPECT_FALSE(shown.contains(QStringLiteral("not-the-Pass"))) << shown.toStdString();
        }
    }
    qunsetenv("PGPASSFILE");
}

TEST_F(TlsServer, AnEmptyPasswordLeavesLibpqToReadPgpassword)
{
    HistoryServerAddress address = server->tlsAddress();
    qputenv("PGPASSWORD", address.password.toUtf8());
    address.password.clear();
    const ServerCheck check = checkHistoryServer(address);
    qunsetenv("PGPASSWORD");
    EXPECT_TRUE(check.connected()) << check.serverReason.toStdString();
}

TEST_F(TlsServer, TheHistoryIsWrittenOverTlsAndAFailedStatementNamesNoPassword)
{
    ServerHistoryStore store(server->tlsAddress());
    ASSERT_NO_THROW(store.connect());
    EXPECT_TRUE(store.isConnected());
    HistoryServerAddress wrong = server->tlsAddress();
    wrong.password = QStringLiteral("wrong-Pass-123");
    ServerHistoryStore refused(wrong);
    try {
        refused.connect();
        ADD_FAILURE() << "connected with a wrong password";
    } catch (const VelarionError &e) {
        EXPECT_FALSE(e.message().contains(wrong.password));
        EXPECT_EQ(classifyServerFailure(e.message()), ServerFailure::wrongPassword) << e.message().toStdString();
        EXPECT_TRUE(serverFailureMessage(e.message()).startsWith(QStringLiteral("Сервер агентства не принял пароль.")));
    }
}

TEST(ServerFailure, TheServersOwnWordsInEitherLanguageAreRead)
{
    const std::pair<const char *, ServerFailure> cases[] = {
        {"FATAL:  password authentication failed for user \"agent\"", ServerFailure::wrongPassword},
        {"ВАЖНО:  пользователь \"agent\" не прошёл проверку подлинности (по паролю)", ServerFailure::wrongPassword},
        {"FATAL:  database \"agency\" does not exist", ServerFailure::noDatabase},
        {"ВАЖНО:  база данных \"agency\" не существует", ServerFailure::noDatabase},
        {"FATAL:  role \"agent\" does not exist", ServerFailure::noRole},
        {"FATAL:  no pg_hba.conf entry for host \"10.0.0.5\", user \"agent\", database \"agency\", no encryption",
         ServerFailure::tlsRequired},
        {"FATAL:  no pg_hba.conf entry for host \"10.0.0.5\", user \"agent\", database \"agency\", SSL encryption",
         ServerFailure::notAllowed},
        {"server does not support SSL, but SSL was required", ServerFailure::tls},
        {"SSL error: certificate verify failed", ServerFailure::tls},
        {"server certificate for \"db.example\" does not match host name \"10.0.0.5\"", ServerFailure::tls},
        {"connection to server at \"10.0.0.5\", port 5432 failed: Connection refused", ServerFailure::refused},
        {"подключиться к серверу \"10.0.0.5\", порту 5432 не удалось: В соединении отказано", ServerFailure::refused},
        {"could not translate host name \"db.agency\" to address: Name or service not known", ServerFailure::hostUnknown},
        {"timeout expired", ServerFailure::timeout},
        {"server closed the connection unexpectedly", ServerFailure::other},
        // The address before the reason is not read: a host named "ssl" does not make a TLS failure.
        {"the history server postgresql://agent@ssl.agency:5432/agency: cannot connect: timeout expired",
         ServerFailure::timeout},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(classifyServerFailure(QString::fromUtf8(text)), expected) << text;
}

TEST(ServerFailure, TheNoticeSaysARunGoesOnlyWhenOneDoes)
{
    const QString away = QStringLiteral("the history server x: cannot connect: Connection refused");
    const QString refused = QStringLiteral("the history server x: cannot connect: password authentication failed for user");
    EXPECT_EQ(serverAwayNotice(away, true), QStringLiteral("Сервер общей истории недоступен: рассылка идёт, записи ждут в файле"));
    EXPECT_EQ(serverAwayNotice(away, false), QStringLiteral("Сервер общей истории недоступен: записи ждут в файле"));
    EXPECT_EQ(serverAwayNotice(refused, false), QStringLiteral("Сервер общей истории не принял пароль: записи ждут в файле"));
    EXPECT_EQ(serverAwayHeader(away, true),
              QStringLiteral("недоступен: рассылка идёт, записи ждут в файле и уйдут, когда сервер вернётся."));
    EXPECT_EQ(serverAwayHeader(refused, true),
              QStringLiteral("не принял пароль: рассылка идёт, записи ждут в файле и уйдут, когда сервер их примет."));
}

TEST(HistoryServerAddress, TlsIsAskedOfEveryServerNotOnThisMachine)
{
    struct Case {
        const char *uri;
        const char *mode;  // the mode libpq is given; empty: its own default
        const char *options;
    };
    const Case cases[] = {
        {"postgresql://a@db.agency:5432/h", "require", "sslmode=require"},
        {"postgresql://a@db.agency/h?sslrootcert=/etc/ca.crt", "verify-full", "sslmode=verify-full;sslrootcert='/etc/ca.crt'"},
        {"postgresql://a@db.agency/h?sslmode=disable", "disable", "sslmode=disable"},
        {"postgresql://a@10.1.2.3/h?sslmode=verify-ca&sslrootcert=/c/it's.pem", "verify-ca",
         "sslmode=verify-ca;sslrootcert='/c/it\\'s.pem'"},
        {"postgresql://a@localhost/h", "", ""},
        {"postgresql://a@127.0.0.1/h", "", ""},
        {"postgresql://a@[::1]/h", "", ""},
        {"postgresql://a@:5432/h?host=/run/postgresql", "", ""},
        {"postgresql://a@127.0.0.1/h?sslmode=require", "require", "sslmode=require"},
    };
    for (const Case &c : cases) {
        const HistoryServerAddress a = parseHistoryServerUri(QString::fromUtf8(c.uri));
        EXPECT_EQ(a.effectiveSslMode(), QString::fromUtf8(c.mode)) << c.uri;
        EXPECT_EQ(a.tlsOptions(), QString::fromUtf8(c.options)) << c.uri;
    }
    EXPECT_THROW(parseHistoryServerUri(QStringLiteral("postgresql://a@h/d?sslmode=always")), VelarionError);
}

TEST(HistoryServerAddress, TheMaskedAddressReadsBackWithoutThePassword)
{
    const HistoryServerAddress a =
        parseHistoryServerUri(QStringLiteral("postgresql://agent:p%40ss@db.agency:6432/agency?sslmode=verify-full&sslrootcert=/etc/a%20ca.crt"));
    EXPECT_EQ(a.password, QStringLiteral("p@ss"));
    const QString masked = a.maskedUri();
    EXPECT_EQ(masked, QStringLiteral("postgresql://agent:***@db.agency:6432/agency?sslmode=verify-full&sslrootcert=%2Fetc%2Fa%20ca.crt"));
    HistoryServerAddress back = parseHistoryServerUri(masked);
    back.password = a.password;
    EXPECT_EQ(back, a);
}

} // namespace

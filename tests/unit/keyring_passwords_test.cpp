// Passwords in the system's keyring: the agency server's, and the profiles' when the operator
// keeps them there; a missing or failing keyring leaves every password enciphered in the settings.

#include "core/codepage.h"
#include "core/pause.h"
#include "engine/profile_settings.h"
#include "engine/velarion.h"
#include "fake_view.h"
#include "history/agency_server.h"
#include "history/history.h"
#include "history/server_failure.h"
#include "keyring_session.h"
#include "pg_server.h"
#include "storage/cipher.h"
#include "storage/secret_store.h"
#include "storage/settings.h"
#include "temp_program_dir.h"
#include "wait_until.h"

#include <QCoroTask>
#include <gtest/gtest.h>
#include <map>

namespace {

using Outcome = SecretAnswer::Outcome;

// A keyring that answers as told and counts what it was asked.
class FakeKeyring : public SecretStore {
public:
    // Any value other than done makes read answer with it instead of a secret, and store refuses
    // with it as well.
    Outcome reads = Outcome::done;   // noKeyring: none answers
    // Only store looks at this; when reads is also not done, store reports reads' outcome instead.
    Outcome writes = Outcome::done;  // failed: it refuses to store
    // Secrets by key, filled by store and by tests that preset what the keyring already holds.
    std::map<QString, QString> held;
    // Points to a counter owned by the test, so the count stays readable after the keyring has
    // been handed over to the program; read, store and remove each add one.
    int *asked;
    // Set: reads answer only once this much of its time has passed.
    TimeSource *slowTime = nullptr;
    // A test releases a slow read by advancing its virtual time by exactly this much.
    static constexpr std::chrono::seconds readTime{1};

    explicit FakeKeyring(int *askedCount) : asked(askedCount) {}

    // The call is counted before any pause, so a read still waiting is already in the count. Then
    // a non-done reads gives that outcome with a message, an unknown key gives notFound, and
    // otherwise done with the held secret.
    QCoro::Task<SecretAnswer> read(QString key) override
    {
        ++*asked;
        if (slowTime)
            co_await pauseResponsive(*slowTime, this, readTime);
        if (reads != Outcome::done)
            co_return SecretAnswer{reads, {}, QStringLiteral("no keyring here")};
        const auto it = held.find(key);
        if (it == held.end())
            co_return SecretAnswer{Outcome::notFound, {}, {}};
        co_return SecretAnswer{Outcome::done, it->second, {}};
    }
    // Checks reads before writes: with reads noKeyring and writes failed the answer is noKeyring.
    // On success a second store to the same key replaces the secret.
    QCoro::Task<SecretAnswer> store(QString key, QString secret) override
    {
        ++*asked;
        if (reads != Outcome::done || writes != Outcome::done)
            co_return SecretAnswer{reads != Outcome::done ? reads : writes, {}, QStringLiteral("refused")};
        held[key] = secret;
        co_return SecretAnswer{Outcome::done, {}, {}};
    }
    // Ignores reads and writes and answers done even for a key it never held, since erasing an
    // absent key changes nothing.
    QCoro::Task<SecretAnswer> remove(QString key) override
    {
        ++*asked;
        held.erase(key);
        co_return SecretAnswer{Outcome::done, {}, {}};
    }
};

// One start of the program on a folder, without a site or an update server to reach.
struct Program {
    // Site and update server point at port 9 on the loopback address, and the history server stays
    // unset unless a URI is given.
    explicit Program(const TempProgramDir &dir, const QString &historyServerUri = {})
    {
        Options options = dir.options();
        options.updateHost = QStringLiteral("127.0.0.1:9");
        options.site = QStringLiteral("http://127.0.0.1:9");
        options.historyServer = historyServerUri;
        // Real system clock plus the virtual time that FakeKeyring's slowTime can use; the view's
        // session is bound only once the program exists.
        app = std::make_unique<Velarion>(view, options, systemClock(), time);
        view.session = &app->first();
    }
    // Gives an open history up to five seconds to close, so its connection ends before the
    // temporary folder goes.
    ~Program()
    {
        if (app->history())
            QCoro::waitFor(app->history()->close(std::chrono::seconds(5)));
    }
    bool start()
    {
        const bool started = app->start();
        // Stopped right after start so no update check runs while a test waits.
        app->updateTimer.stop();
        return started;
    }
    // A substring search over all memo lines joined with newlines.
    bool logged(const QString &line) const { return view.memo.join(u'\n').contains(line); }
    // A fake keyring in place of the system's, counting its calls in asked.
    FakeKeyring &useFakeKeyring(int *asked, Outcome reads = Outcome::done, Outcome writes = Outcome::done)
    {
        // The keyring is moved into the program; the returned reference points into the object the
        // program now owns.
        auto keyring = std::make_unique<FakeKeyring>(asked);
        keyring->reads = reads;
        keyring->writes = writes;
        FakeKeyring &fake = *keyring;
        app->useSecretStore(std::move(keyring));
        return fake;
    }

    FakeView view;
    VirtualTime time;
    std::unique_ptr<Velarion> app;
};

// Raw text of the settings file; if it cannot be opened the result is empty.
QString iniOf(const TempProgramDir &dir)
{
    QFile file(dir.file(QStringLiteral("velarion.ini")));
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll());
}

// Builds a new Settings on the file for every read.
QString read(const TempProgramDir &dir, Setting key)
{
    return Settings(dir.file(QStringLiteral("velarion.ini"))).read(key);
}

// Takes the address by value, so the caller's copy keeps its own password.
HistoryServerAddress serverWithPassword(HistoryServerAddress address, const QString &password)
{
    address.password = password;
    return address;
}

// Skipped when no private keyring or no PostgreSQL server can be had for the test.
TEST(KeyringPasswords, TheServersPasswordGoesToTheKeyringAndTheNextStartConnectsWithIt)
{
    REQUIRE_PRIVATE_KEYRING();
    if (const QString reason = PgServer::missingReason(); !reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();
    // A server that checks the password: the next start connects only with the keyring's.
    const QString password = QStringLiteral("агент;pw=\"1\"");
    PgServer server;
    ASSERT_TRUE(server.useTlsAndPasswords(QStringLiteral("agent"), password) && server.start())
        << server.failure().toStdString();
    TempProgramDir dir;
    QString enciphered;
    {
        Program first(dir);
        ASSERT_TRUE(first.start());
        first.app->storeHistoryServer(server.tlsAddress());
        // Read at once: at this moment the settings still hold the enciphered password, which
        // later checks must no longer find.
        enciphered = read(dir, Setting::historyPassword);
        ASSERT_FALSE(enciphered.isEmpty());  // until the keyring has it
        // The move to the keyring finishes asynchronously, so the flag is polled rather than read
        // once.
        ASSERT_TRUE(waitUntil([&] { return read(dir, Setting::historyPasswordInKeyring) == u"1"; }));
        EXPECT_TRUE(read(dir, Setting::historyPassword).isEmpty());
        EXPECT_EQ(first.app->historyServer().password, password);  // as stored, without asking again
    }
    // Checked after the first program is destroyed, so nothing written on shutdown brings the
    // enciphered text back.
    EXPECT_FALSE(iniOf(dir).contains(enciphered));
    EXPECT_TRUE(read(dir, Setting::historyPassword).isEmpty());
    // A separate store on real time reads the system keyring directly, outside the program.
    const SecretAnswer kept = QCoro::waitFor(KeyringSecretStore(realTime()).read(SecretKey::historyServer()));
    EXPECT_EQ(kept.secret, password);

    Program next(dir);
    ASSERT_TRUE(next.start());
    // Asked at once, while the keyring's answer is on its way: the check's own thread waits for it,
    // and the server takes the password the keyring gave.
    const ServerCheck check = QCoro::waitFor(next.app->checkHistoryServer(next.app->savedHistoryServer()));
    EXPECT_TRUE(check.connected()) << check.serverReason.toStdString();
    EXPECT_EQ(next.app->historyServer().password, password);
    EXPECT_TRUE(QCoro::waitFor(next.app->history()->agencyUploaded()));
    EXPECT_FALSE(next.app->historyServerStatus().isAway());

    // Turned off: the keyring forgets it, the settings hold no trace of it.
    next.app->storeHistoryServer({});
    EXPECT_TRUE(read(dir, Setting::historyPasswordInKeyring) != u"1");
    // Removal from the keyring is asynchronous, so notFound is polled for.
    ASSERT_TRUE(waitUntil([] {
        return QCoro::waitFor(KeyringSecretStore(realTime()).read(SecretKey::historyServer())).outcome == Outcome::notFound;
    }));
}

TEST(KeyringPasswords, WithoutAWorkingKeyringTheServersPasswordStaysEncipheredInTheSettings)
{
    struct Case {
        const char *what;
        Outcome reads, writes;
        QString logged;
    };
    // One case lacks a keyring altogether; in the other the keyring answers reads but refuses to
    // store.
    const std::vector<Case> cases = {
        {"no keyring", Outcome::noKeyring, Outcome::done, QStringLiteral("хранилище паролей системы недоступно")},
        {"the keyring refuses", Outcome::done, Outcome::failed, QStringLiteral("хранилище паролей системы отказало")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempProgramDir dir;
        Program program(dir);
        int asked = 0;
        program.useFakeKeyring(&asked, c.reads, c.writes);
        ASSERT_TRUE(program.start());
        HistoryServerAddress address;
        address.host = QStringLiteral("db.agency.example");
        address.database = QStringLiteral("agency");
        address.user = QStringLiteral("agent");
        program.app->storeHistoryServer(serverWithPassword(address, QStringLiteral("pw")));
        // The log line ends with the reason for the given case.
        ASSERT_TRUE(waitUntil([&] { return program.logged(QStringLiteral("пароль сервера общей истории остался зашифрованным в настройках: ") + c.logged); }));
        const QString stored = read(dir, Setting::historyPassword);
        ASSERT_FALSE(stored.isEmpty());
        // Deciphered with a cipher on the same settings file, the stored text gives back the typed
        // password.
        EXPECT_EQ(SecretCipher(*std::make_unique<Settings>(dir.file(QStringLiteral("velarion.ini")))).decrypt(stored), "pw");
        EXPECT_TRUE(read(dir, Setting::historyPasswordInKeyring) != u"1");
        EXPECT_EQ(program.app->historyServer().password, u"pw");
    }
}

// The set-up dialog shows the saved server as soon as it opens; saved again before the keyring
// has answered, the password the keyring holds must stay there.
TEST(KeyringPasswords, TheServerSavedBeforeTheKeyringAnsweredKeepsTheKeyringsPassword)
{
    TempProgramDir dir;
    {
        // Written in its own block so this Settings object is gone before the program opens the
        // file.
        Settings settings(dir.file(QStringLiteral("velarion.ini")));
        settings.write(Setting::historyHost, QStringLiteral("127.0.0.1"));
        settings.write(Setting::historyPort, QStringLiteral("9"));
        settings.write(Setting::historyDatabase, QStringLiteral("agency"));
        settings.write(Setting::historyUser, QStringLiteral("agent"));
        // Tells the program the password is in the keyring; no password is written to the
        // settings.
        settings.write(Setting::historyPasswordInKeyring, QStringLiteral("1"));
    }
    Program program(dir);
    int asked = 0;
    FakeKeyring &keyring = program.useFakeKeyring(&asked);
    keyring.held[SecretKey::historyServer()] = QStringLiteral("pw");
    // With the virtual time set, the keyring's read stays pending until the test advances it.
    keyring.slowTime = &program.time;
    ASSERT_TRUE(program.start());
    const HistoryServerAddress shown = program.app->savedHistoryServer();
    // Empty because the keyring has not answered yet, while the masked URI still shows that a
    // password exists.
    ASSERT_TRUE(shown.password.isEmpty());
    EXPECT_TRUE(shown.maskedUri().startsWith(u"postgresql://agent:***@")) << shown.maskedUri().toStdString();
    HistoryServerAddress typed = shown;  // as a form gives it back: no trace of the keyring
    // Reset as a form would hand it back, so the store call has nothing tying it to the pending
    // keyring read.
    typed.passwordToCome.reset();
    typed.database = QStringLiteral("agency2");
    program.app->storeHistoryServer(typed);

    // Releases the pending read; the saved server then gains the keyring's password while keeping
    // the newly typed database.
    program.time.advance(FakeKeyring::readTime);
    ASSERT_TRUE(waitUntil([&] { return program.app->savedHistoryServer().password == u"pw"; }));
    EXPECT_EQ(read(dir, Setting::historyPasswordInKeyring), u"1");
    EXPECT_EQ(read(dir, Setting::historyDatabase), u"agency2");
    EXPECT_EQ(keyring.held[SecretKey::historyServer()], u"pw");
}

// A profile password is saved while every setting keeps its default; the fake counts any keyring
// call, and the ini must mention no keyring.
TEST(KeyringPasswords, WithEverySettingAtItsDefaultNoKeyringIsAsked)
{
    TempProgramDir dir;
    int asked = 0;
    {
        Program program(dir);
        program.useFakeKeyring(&asked);
        ASSERT_TRUE(program.start());
        program.view.profileIdText = QStringLiteral("C100200");
        program.view.passwordText = QStringLiteral("secret");
        program.app->first().saveSettings();
        EXPECT_FALSE(program.app->historyServer().isSet());
        program.app->close();
    }
    EXPECT_EQ(asked, 0);
    EXPECT_FALSE(iniOf(dir).contains(u"Keyring", Qt::CaseInsensitive));
    EXPECT_FALSE(read(dir, Setting::password).isEmpty());
}

// The first profile and a further one with their passwords stored as the program stores them.
void storeProfiles(const TempProgramDir &dir, const std::map<QString, QString> &passwords)
{
    Settings settings(dir.file(QStringLiteral("velarion.ini")));
    SecretCipher cipher(settings);
    QStringList further;
    for (const auto &[id, password] : passwords) {
        // The map iterates keys in sorted order, so with an empty settings file the lowest id
        // becomes the first profile and the rest go into the list.
        const bool first = further.isEmpty() && settings.read(Setting::girlId).isEmpty();
        if (first)
            settings.write(Setting::girlId, id);
        else
            further << id;
        // The first profile is addressed with an empty id, the others by their own; the password
        // is converted with toAnsi before it is enciphered.
        ProfileSettings(settings, first ? QString() : id, [](const QString &, int) {})
            .write(Setting::password, cipher.encrypt(toAnsi(password)));
    }
    settings.write(Setting::profileList, further.join(u','));
}

// Undoes storeProfiles for one profile: decipher, then fromAnsi; no stored text gives an empty
// string.
QString storedPassword(const TempProgramDir &dir, const QString &id, bool first)
{
    Settings settings(dir.file(QStringLiteral("velarion.ini")));
    const QString stored = ProfileSettings(settings, first ? QString() : id, [](const QString &, int) {}).read(Setting::password);
    return stored.isEmpty() ? QString() : fromAnsi(SecretCipher(settings).decrypt(stored));
}

TEST(KeyringPasswords, TheProfilesPasswordsMoveToTheKeyringAndBackWithoutLoss)
{
    REQUIRE_PRIVATE_KEYRING();
    TempProgramDir dir;
    const std::map<QString, QString> passwords = {{QStringLiteral("C100200"), QStringLiteral("пароль первой")},
                                                   {QStringLiteral("C100300"), QStringLiteral("second's")}};
    storeProfiles(dir, passwords);
    {
        Program program(dir);
        ASSERT_TRUE(program.start());
        // An empty string means every password moved.
        EXPECT_EQ(QCoro::waitFor(program.app->keepProfilePasswordsInKeyring(true)), QString());
        EXPECT_EQ(read(dir, Setting::profilePasswordsInKeyring), u"1");
        for (const auto &[id, password] : passwords) {
            SCOPED_TRACE(id.toStdString());
            // Only C100200 is the first profile here, as storeProfiles chose the lowest id.
            EXPECT_TRUE(storedPassword(dir, id, id == u"C100200").isEmpty());
            EXPECT_EQ(QCoro::waitFor(KeyringSecretStore(realTime()).read(SecretKey::profile(id))).secret, password);
        }
        program.app->close();  // saves the typed password: it stays in the keyring alone
        EXPECT_TRUE(storedPassword(dir, QStringLiteral("C100200"), true).isEmpty());
    }
    {
        Program program(dir);
        ASSERT_TRUE(program.start());
        // The first profile's password reaches the view from the keyring asynchronously, so it is
        // polled for.
        ASSERT_TRUE(waitUntil([&] { return program.view.passwordText == u"пароль первой"; }));
        EXPECT_EQ(QCoro::waitFor(program.app->keepProfilePasswordsInKeyring(false)), QString());
        EXPECT_EQ(read(dir, Setting::profilePasswordsInKeyring), u"0");
        for (const auto &[id, password] : passwords) {
            SCOPED_TRACE(id.toStdString());
            // Moving back restores every password exactly, including the non-ASCII one, and clears
            // it from the keyring.
            EXPECT_EQ(storedPassword(dir, id, id == u"C100200"), password);
            EXPECT_EQ(QCoro::waitFor(KeyringSecretStore(realTime()).read(SecretKey::profile(id))).outcome, Outcome::notFound);
        }
    }
}

TEST(KeyringPasswords, AProfilePasswordTheKeyringCannotTakeStaysInTheSettings)
{
    struct Case {
        const char *what;
        Outcome reads, writes;
        bool switched;
        QString refusal;
    };
    // Without a keyring nothing moves and the switch stays off; when the keyring refuses to store,
    // the switch turns on and the refused password stays enciphered in the settings.
    const std::vector<Case> cases = {
        {"no keyring: nothing changes", Outcome::noKeyring, Outcome::done, false,
         QStringLiteral("Хранилище паролей системы недоступно: пароли анкет остались в файле настроек.")},
        {"the keyring refuses to store", Outcome::done, Outcome::failed, true,
         QStringLiteral("Не все пароли анкет перенесены в хранилище паролей системы: остальные остались в файле настроек.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempProgramDir dir;
        storeProfiles(dir, {{QStringLiteral("C100200"), QStringLiteral("pw1")}});
        Program program(dir);
        int asked = 0;
        program.useFakeKeyring(&asked, c.reads, c.writes);
        ASSERT_TRUE(program.start());
        // The returned text is the message for the operator, and it differs between the two cases.
        EXPECT_EQ(QCoro::waitFor(program.app->keepProfilePasswordsInKeyring(true)), c.refusal);
        EXPECT_EQ(read(dir, Setting::profilePasswordsInKeyring), c.switched ? u"1" : u"0");
        EXPECT_EQ(storedPassword(dir, QStringLiteral("C100200"), true), u"pw1");
        // The per-profile log line appears only in the case where the switch was turned on.
        EXPECT_EQ(program.logged(QStringLiteral("пароль анкеты C100200 остался зашифрованным в настройках")), c.switched);
    }
}

} // namespace

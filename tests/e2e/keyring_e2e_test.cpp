// The console's `keyring on|off` against a private keyring daemon, and on a machine whose
// session has no keyring at all.

#include "console_process.h"
#include "keyring_session.h"
#include "storage/secret_store.h"
#include "storage/settings.h"
#include "temp_program_dir.h"

#include <QCoroTask>
#include <gtest/gtest.h>

namespace {

QStringList consoleArgs(const TempProgramDir &dir)
{
    return {QStringLiteral("--program-dir"), dir.path(), QStringLiteral("--site"), QStringLiteral("http://127.0.0.1:9"),
            QStringLiteral("--update-host"), QStringLiteral("127.0.0.1:9")};
}

QStringList runScript(const TempProgramDir &dir, const QByteArray &script)
{
    ConsoleProcess console(consoleArgs(dir));
    console.send(script);
    EXPECT_EQ(console.endOfInput(), 0);
    return console.events;
}

QString storedPassword(const TempProgramDir &dir)
{
    return Settings(dir.file(QStringLiteral("velarion.ini"))).read(Setting::password);
}

QString inKeyring(const QString &profileId)
{
    return QCoro::waitFor(KeyringSecretStore(realTime()).read(SecretKey::profile(profileId))).secret;
}

TEST(KeyringConsole, MovesTheProfilesPasswordsToTheKeyringAndBack)
{
    REQUIRE_PRIVATE_KEYRING();
    TempProgramDir dir;
    QStringList events = runScript(dir, "id C100200\npassword secret\nkeyring on\nquit\n");
    ASSERT_TRUE(events.contains(QStringLiteral("ok keyring"))) << events.join(u'\n').toStdString();
    EXPECT_TRUE(storedPassword(dir).isEmpty());
    EXPECT_EQ(inKeyring(QStringLiteral("C100200")), u"secret");

    events = runScript(dir, "keyring off\nquit\n");
    ASSERT_TRUE(events.contains(QStringLiteral("ok keyring"))) << events.join(u'\n').toStdString();
    EXPECT_FALSE(storedPassword(dir).isEmpty());
    EXPECT_TRUE(inKeyring(QStringLiteral("C100200")).isEmpty());
}

TEST(KeyringConsole, WithoutAKeyringThePasswordStaysInTheSettingsAndTheAnswerSaysWhy)
{
    TempProgramDir dir;
    const QByteArray ownBus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir.file(QStringLiteral("no-bus")).toUtf8());
    const QStringList events = runScript(dir, "id C100200\npassword secret\nkeyring on\nquit\n");
    qputenv("DBUS_SESSION_BUS_ADDRESS", ownBus);
    const QStringList answers = events.filter(QStringLiteral("keyring"));
    ASSERT_EQ(answers.size(), 1) << events.join(u'\n').toStdString();
    EXPECT_TRUE(answers[0].startsWith(u"error keyring: ")) << answers[0].toStdString();
    EXPECT_TRUE(answers[0].contains(u"Хранилище паролей системы недоступно")) << answers[0].toStdString();
    EXPECT_FALSE(storedPassword(dir).isEmpty());
    EXPECT_NE(Settings(dir.file(QStringLiteral("velarion.ini"))).read(Setting::profilePasswordsInKeyring), u"1");
}

} // namespace

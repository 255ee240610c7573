#include "core/codepage.h"
#include "core/errors.h"
#include "storage/cipher.h"
#include "storage/settings.h"
#include "full_disk.h"
#include "temp_program_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

const QByteArray keyPhrase = "Hq4tNw8xPa";
const QByteArray ivPhrase = "5092746183";

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
}

TEST(Cipher, PadWithZeros)
{
    EXPECT_EQ(padWithZeros("Hq4tNw8xPa", 32), QByteArray("Hq4tNw8xPa") + QByteArray(22, '\0'));
    EXPECT_EQ(padWithZeros("5092746183", 16), QByteArray("5092746183") + QByteArray(6, '\0'));
    EXPECT_EQ(padWithZeros({}, 16), QByteArray(16, '\0'));
    const QByteArray exact(32, 'x');
    EXPECT_EQ(padWithZeros(exact, 32), exact);
}

struct Vector {
    QByteArray plain;
    QByteArray encoded;
};

TEST(Cipher, KnownVectorsBothWays)
{
    const Vector vectors[] = {
        {"secret", "FGpQRlB0l1MrBERM186pnA=="},
        {"0123456789abcdef", "xKWr1uldi/+KE80GcKGG+zcVCmG+QwMYH0Km5AYcswk="},
    };
    for (const Vector &v : vectors) {
        EXPECT_EQ(encryptPassword(v.plain, keyPhrase, ivPhrase), v.encoded) << v.plain.constData();
        EXPECT_EQ(decryptPassword(v.encoded, keyPhrase, ivPhrase), v.plain) << v.plain.constData();
    }
}

TEST(Cipher, OuterSpacesAreTrimmedInnerKept)
{
    const QByteArray encoded = encryptPassword("  pad me  ", keyPhrase, ivPhrase);
    EXPECT_EQ(encoded, QByteArray("MGVqb8/BECJ730QjhwtUXw=="));
    EXPECT_EQ(decryptPassword(encoded, keyPhrase, ivPhrase), QByteArray("pad me"));
}

TEST(Cipher, CyrillicRoundTripsThroughTheAnsiCodePage)
{
    const QString password = QStringLiteral("пароль 42");
    const QByteArray encoded = encryptPassword(toAnsi(password), keyPhrase, ivPhrase);
    EXPECT_EQ(encoded.size(), 24);
    EXPECT_EQ(fromAnsi(decryptPassword(encoded, keyPhrase, ivPhrase)), password);
}

TEST(Cipher, GarbageNeverFails)
{
    for (const QByteArray &bad : {QByteArray(), QByteArray("abc"), QByteArray("!!!!@@@@"), QByteArray("FGpQRlB0l1MrBER"),
                                  QByteArray("FGpQRlB0l1MrBERM186pnA==AAAA")}) {
        (void)decryptPassword(bad, keyPhrase, ivPhrase);
    }
    EXPECT_EQ(decryptPassword("FGpQRlB0l1MrBERM186pnA==", "other", ivPhrase).contains("secret"), false);
}

TEST(Settings, MissingFileIsCreatedWithDefaultsInOrder)
{
    TempProgramDir dir;
    Settings s(dir.file(QStringLiteral("velarion.ini")));
    EXPECT_EQ(s.readSetting(QStringLiteral("OTHER"), QStringLiteral("ageTo")), QStringLiteral("81"));
    EXPECT_EQ(fileBytes(s.path()), QByteArray("[GIRL]\r\ngirlId=\r\npassword=\r\n[OTHER]\r\nsendWithPhoto=0\r\n"
                                              "ageFrom=0\r\nageTo=81\r\n"));
    EXPECT_EQ(s.readSetting(QStringLiteral("GIRL"), QStringLiteral("missing")), QString());
    EXPECT_EQ(s.readSetting(QStringLiteral("NOPE"), QStringLiteral("girlId")), QString());
}

TEST(Settings, WritesReplaceInPlaceAndKeepForeignLines)
{
    TempProgramDir dir;
    const QString path = dir.file(QStringLiteral("velarion.ini"));
    writeBytes(path, "; kept comment\r\n[girl]\r\nGIRLID = C1\r\nnote=keep me\r\n\r\n[Other]\r\nageFrom=3\r\n");
    Settings s(path);
    EXPECT_EQ(s.readSetting(QStringLiteral("GIRL"), QStringLiteral("girlId")), QStringLiteral("C1"));
    s.writeSetting(QStringLiteral("GIRL"), QStringLiteral("girlId"), QStringLiteral("C100200"));
    s.writeSetting(QStringLiteral("GIRL"), QStringLiteral("password"), QStringLiteral("x=y"));
    s.writeSetting(QStringLiteral("SITE"), QStringLiteral("baseUrl"), QStringLiteral("http://127.0.0.1:1"));
    s.writeSetting(QStringLiteral("OTHER"), QStringLiteral("ageTo"), QStringLiteral("line\r\n[GIRL]"));
    EXPECT_EQ(fileBytes(path), QByteArray("; kept comment\r\n[girl]\r\ngirlId=C100200\r\nnote=keep me\r\npassword=x=y\r\n"
                                          "\r\n[Other]\r\nageFrom=3\r\nageTo=line  [GIRL]\r\n[SITE]\r\n"
                                          "baseUrl=http://127.0.0.1:1\r\n"));
    EXPECT_EQ(s.readSetting(QStringLiteral("girl"), QStringLiteral("password")), QStringLiteral("x=y"));
}

TEST(Settings, ValuesAreStoredInTheAnsiCodePage)
{
    TempProgramDir dir;
    Settings s(dir.file(QStringLiteral("velarion.ini")));
    s.writeSetting(QStringLiteral("GIRL"), QStringLiteral("girlId"), QStringLiteral("Анна"));
    EXPECT_TRUE(fileBytes(s.path()).contains("\xC0\xED\xED\xE0"));
    EXPECT_EQ(s.readSetting(QStringLiteral("GIRL"), QStringLiteral("girlId")), QStringLiteral("Анна"));
}

TEST(Settings, ReadOrNeverCreatesTheFile)
{
    TempProgramDir dir;
    Settings s(dir.file(QStringLiteral("velarion.ini")));
    EXPECT_EQ(s.readOr(QStringLiteral("SITE"), QStringLiteral("baseUrl"), QStringLiteral("fallback")),
              QStringLiteral("fallback"));
    EXPECT_FALSE(QFileInfo::exists(s.path()));
}

TEST(Settings, UnwritableLocationRaises)
{
    TempProgramDir dir;
    Settings s(dir.file(QStringLiteral("missing/velarion.ini")));
    EXPECT_THROW(s.writeSetting(QStringLiteral("GIRL"), QStringLiteral("girlId"), QStringLiteral("C2")), VelarionError);
    EXPECT_THROW(s.readSetting(QStringLiteral("GIRL"), QStringLiteral("girlId")), VelarionError);
}

const QByteArray goodSettings = "[GIRL]\r\ngirlId=C100200\r\npassword=kd8Hs0aJ2mKq9vB4nZx1Aw==\r\n[OTHER]\r\n"
                                "sendWithPhoto=1\r\nageFrom=2\r\nageTo=40\r\n";

QStringList filesIn(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

#ifdef Q_OS_UNIX
// Files may not grow past 8 bytes: every write of the settings fails half way.
TEST(Settings, AFailedWriteKeepsTheOldFileAndRaises)
{
    TempProgramDir dir;
    const QString path = dir.file(QStringLiteral("velarion.ini"));
    writeBytes(path, goodSettings);
    Settings s(path);
    {
        FileSizeLimit limit(8);
        ASSERT_TRUE(limit.isApplied());
        try {
            s.writeSetting(QStringLiteral("GIRL"), QStringLiteral("girlId"), QStringLiteral("C999999"));
            ADD_FAILURE() << "the failed write was not reported";
        } catch (const VelarionError &e) {
            EXPECT_EQ(e.kind(), Failure::notWritable) << e.message().toStdString();  // the disk has room
            EXPECT_TRUE(e.message().contains(QStringLiteral("velarion.ini"))) << e.message().toStdString();
        }
    }
    EXPECT_EQ(fileBytes(path), goodSettings);
    EXPECT_EQ(filesIn(dir.path()), QStringList{QStringLiteral("velarion.ini")});
    s.writeSetting(QStringLiteral("GIRL"), QStringLiteral("girlId"), QStringLiteral("C999999"));
    EXPECT_EQ(s.readSetting(QStringLiteral("GIRL"), QStringLiteral("girlId")), QStringLiteral("C999999"));
}
#endif

#ifdef Q_OS_LINUX
// A real full disk: a tiny tmpfs filled to its last byte (needs the right to mount).
TEST(Settings, AFullDiskKeepsTheOldFileAndSaysTheDiskIsFull)
{
    SmallTmpfs disk;
    if (!disk.isMounted())
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << disk.whyNotMounted().toStdString();
    const QString path = disk.path() + QStringLiteral("velarion.ini");
    writeBytes(path, goodSettings);
    disk.fill();
    Settings s(path);
    for (const Setting key : {Setting::girlId, Setting::password, Setting::ageTo}) {
        try {
            s.write(key, QStringLiteral("C999999-and-then-some-more-text"));
            ADD_FAILURE() << "the failed write was not reported";
        } catch (const VelarionError &e) {
            EXPECT_EQ(e.kind(), Failure::diskFull) << e.message().toStdString();
        }
        EXPECT_EQ(fileBytes(path), goodSettings);
    }
    EXPECT_EQ(filesIn(disk.path()), (QStringList{QStringLiteral("filler"), QStringLiteral("velarion.ini")}));
}
#endif

// Start-up removes what an interrupted write of ours left, and nothing of the operator's.
TEST(Settings, StartUpRemovesOnlyOurOwnTemporaryFiles)
{
    TempProgramDir dir;
    const QString path = dir.file(QStringLiteral("velarion.ini"));
    writeBytes(path, goodSettings);
    const QStringList ours{QStringLiteral("velarion.ini.saving-Ab12Cd"), QStringLiteral("velarion.ini.saving-zzzzzz")};
    const QStringList theirs{QStringLiteral("velarion.ini.backup"),        QStringLiteral("velarion.ini.BACKUP"),
                             QStringLiteral("velarion.ini.Ab12Cd"),        QStringLiteral("velarion.ini.saving-Ab12C"),
                             QStringLiteral("velarion.ini.saving-Ab12Cde"), QStringLiteral("velarion.ini.saving-Ab 2Cd"),
                             QStringLiteral("velarion.ini.saving-Ab12Cd.txt"), QStringLiteral("other.ini.saving-Ab12Cd"),
                             QStringLiteral("velarion.ini~")};
    for (const QString &name : ours + theirs)
        writeBytes(dir.file(name), "kept?");
    Settings(path).removeStaleTemporaryFiles();
    QStringList expected = theirs;
    expected << QStringLiteral("velarion.ini");
    expected.sort();
    EXPECT_EQ(filesIn(dir.path()), expected);
}

TEST(Settings, AWriteLeavesNoTemporaryFileAndKeepsThePermissions)
{
    TempProgramDir dir;
    const QString path = dir.file(QStringLiteral("velarion.ini"));
    writeBytes(path, goodSettings);
    const QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;
    ASSERT_TRUE(QFile::setPermissions(path, permissions));
    Settings s(path);
    s.write(Setting::ageTo, QStringLiteral("41"));
    EXPECT_EQ(filesIn(dir.path()), QStringList{QStringLiteral("velarion.ini")});
    EXPECT_EQ(QFile::permissions(path), permissions);
    EXPECT_EQ(s.read(Setting::ageTo), QStringLiteral("41"));
}

} // namespace

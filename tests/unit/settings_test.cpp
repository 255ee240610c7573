#include "core/codepage.h"
#include "core/errors.h"
#include "storage/cipher.h"
#include "storage/settings.h"
#include "temp_program_dir.h"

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

} // namespace

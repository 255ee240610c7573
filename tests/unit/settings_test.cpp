/*
 * Tests the password cipher, the ANSI code page conversion and the INI Settings store. The cipher
 * tests check zero padding of the key and IV phrases, fixed vectors in both directions, trimming
 * of outer spaces, and that malformed input returns without throwing. The Settings tests write
 * fixture bytes into a temporary directory, read and write through Settings, and compare the raw
 * file bytes. They cover default creation, in-place replacement that keeps foreign lines, the
 * hand-edited cases in profileCases, and writes that fail under a file size limit or on a full
 * tmpfs, which must leave the old file and no temporary files behind.
 */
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

#include <cstddef>

using namespace Qt::StringLiterals;

namespace {

// The key and IV phrases given to the cipher; PadWithZeros shows them padded to 32 and 16 bytes.
const QByteArray keyPhrase = "Hq4tNw8xPa";
const QByteArray ivPhrase = "5092746183";

// Whole file contents, for byte-exact comparisons.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// Writes fixture bytes verbatim, so line ends, byte-order marks and NULs reach Settings exactly as
// given.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
}

TEST(Cipher, PadWithZeros)
{
    // The 10-byte key phrase gets 22 NULs to make 32 bytes; the 10-byte IV phrase gets 6 to make
    // 16.
    EXPECT_EQ(padWithZeros("Hq4tNw8xPa", 32), QByteArray("Hq4tNw8xPa") + QByteArray(22, '\0'));
    EXPECT_EQ(padWithZeros("5092746183", 16), QByteArray("5092746183") + QByteArray(6, '\0'));
    // Empty input gives all zeros, and input already at the length comes back unchanged.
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
    // Base64 of 24 characters is 16 bytes and of 44 characters is 32 bytes. So the 6-byte plain
    // text fills one 16-byte block, while the 16-byte one takes two.
    const Vector vectors[] = {
        {"secret", "FGuJClW4l9SgEXJU883mhM=="},
        {"0123456789abcdef", "xKWr1uldi/+KE80GcKGG+zcVCmG+QwMYH0Km5AYcswk="},
    };
    for (const Vector &v : vectors) {
        EXPECT_EQ(encryptPassword(v.plain, keyPhrase, ivPhrase), v.encoded) << v.plain.constData();
        EXPECT_EQ(decryptPassword(v.encoded, keyPhrase, ivPhrase), v.plain) << v.plain.constData();
    }
}

TEST(Cipher, OuterSpacesAreTrimmedInnerKept)
{
    // Decryption returns "pad me": the outer spaces are gone, the inner one stays.
    const QByteArray encoded = encryptPassword("  pad me  ", keyPhrase, ivPhrase);
    EXPECT_EQ(encoded, QByteArray("MGVqb8/BECJ730QjhwtUXw=="));
    EXPECT_EQ(decryptPassword(encoded, keyPhrase, ivPhrase), QByteArray("pad me"));
}

TEST(Cipher, CyrillicRoundTripsThroughTheAnsiCodePage)
{
    const QString password = QStringLiteral("пароль 42");
    // The password is converted to ANSI bytes first: 9 characters make 9 bytes, one 16-byte block,
    // hence 24 base64 characters.
    const QByteArray encoded = encryptPassword(toAnsi(password), keyPhrase, ivPhrase);
    EXPECT_EQ(encoded.size(), 24);
    EXPECT_EQ(fromAnsi(decryptPassword(encoded, keyPhrase, ivPhrase)), password);
}

// Every byte of the ANSI code page comes back as itself through its character, each decoded
// the same alone as within a text.
TEST(Cipher, EveryAnsiByteRoundTrips)
{
    // All 256 byte values in order; each must map to exactly one character.
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all += char(b);
    const QString text = fromAnsi(all);
    ASSERT_EQ(text.size(), 256);
    EXPECT_EQ(toAnsi(text), all);
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ(fromAnsi(QByteArray(1, char(b))), text.mid(b, 1)) << b;
    EXPECT_EQ(text.mid(0xC0, 4), QStringLiteral("АБВГ"));
    // Byte 0x98 decodes to U+0098 itself rather than being lost.
    EXPECT_EQ(text[0x98], QChar(0x98));
}

TEST(Cipher, GarbageNeverFails)
{
    // Empty, non-base64, truncated and over-long inputs; the test passes as long as none of them
    // throws.
    for (const QByteArray &bad : {QByteArray(), QByteArray("abc"), QByteArray("!!!!@@@@"), QByteArray("FGpQRlB0l1MrBER"),
                                  QByteArray("FGuJClW4l9SgEXJU883mhM==AAAA")}) {
        (void)decryptPassword(bad, keyPhrase, ivPhrase);
    }
    // A wrong key phrase must not reproduce the stored plain text.
    EXPECT_EQ(decryptPassword("FGuJClW4l9SgEXJU883mhM==", "other", ivPhrase).contains("secret"), false);
}

// readSetting on a missing file creates it with the defaults, in this order and with CRLF, before
// answering.
TEST(Settings, MissingFileIsCreatedWithDefaultsInOrder)
{
    TempProgramDir dir;
    Settings s(dir.file(QStringLiteral("velarion.ini")));
    EXPECT_EQ(s.readSetting(QStringLiteral("OTHER"), QStringLiteral("ageTo")), QStringLiteral("81"));
    EXPECT_EQ(fileBytes(s.path()), QByteArray("[GIRL]\r\ngirlId=\r\npassword=\r\n[OTHER]\r\nsendWithPhoto=0\r\n"
                                              "ageFrom=0\r\nageTo=81\r\n"));
    // An unknown key or an unknown section reads as an empty string.
    EXPECT_EQ(s.readSetting(QStringLiteral("GIRL"), QStringLiteral("missing")), QString());
    EXPECT_EQ(s.readSetting(QStringLiteral("NOPE"), QStringLiteral("girlId")), QString());
}

TEST(Settings, WritesReplaceInPlaceAndKeepForeignLines)
{
    TempProgramDir dir;
    const QString path = dir.file(QStringLiteral("velarion.ini"));
    // The fixture has a comment, a lower-case section, an upper-case key with spaces, a foreign
    // key and a blank line, all of which must survive.
    writeBytes(path, "; kept comment\r\n[girl]\r\nGIRLID = C1\r\nnote=keep me\r\n\r\n[Other]\r\nageFrom=3\r\n");
    Settings s(path);
    // Sections and keys match regardless of letter case and spaces around '='.
    EXPECT_EQ(s.readSetting(QStringLiteral("GIRL"), QStringLiteral("girlId")), QStringLiteral("C1"));
    // The matched line is rewritten in place with the given key spelling and no spaces.
    s.writeSetting(QStringLiteral("GIRL"), QStringLiteral("girlId"), QStringLiteral("C100200"));
    // A new key goes after the section's last key line, ahead of the blank line; a value
    // containing '=' is kept whole.
    s.writeSetting(QStringLiteral("GIRL"), QStringLiteral("password"), QStringLiteral("x=y"));
    // A missing section is appended at the end of the file.
    s.writeSetting(QStringLiteral("SITE"), QStringLiteral("baseUrl"), QStringLiteral("http://127.0.0.1:1"));
    // CR and LF inside a value become spaces, so "line\r\n[GIRL]" is stored as "line  [GIRL]" and
    // cannot open a new section.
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
    // The four letters are stored as four ANSI bytes, not UTF-8.
    EXPECT_TRUE(fileBytes(s.path()).contains("\xC0\xED\xED\xE0"));
    EXPECT_EQ(s.readSetting(QStringLiteral("GIRL"), QStringLiteral("girlId")), QStringLiteral("Анна"));
}

TEST(Settings, ReadOrNeverCreatesTheFile)
{
    TempProgramDir dir;
    Settings s(dir.file(QStringLiteral("velarion.ini")));
    // Unlike readSetting, readOr returns the fallback and leaves a missing file uncreated.
    EXPECT_EQ(s.readOr(QStringLiteral("SITE"), QStringLiteral("baseUrl"), QStringLiteral("fallback")),
              QStringLiteral("fallback"));
    EXPECT_FALSE(QFileInfo::exists(s.path()));
}

TEST(Settings, UnwritableLocationRaises)
{
    TempProgramDir dir;
    // The parent directory does not exist, so both the write and the read raise VelarionError.
    Settings s(dir.file(QStringLiteral("missing/velarion.ini")));
    EXPECT_THROW(s.writeSetting(QStringLiteral("GIRL"), QStringLiteral("girlId"), QStringLiteral("C2")), VelarionError);
    EXPECT_THROW(s.readSetting(QStringLiteral("GIRL"), QStringLiteral("girlId")), VelarionError);
}

// Bytes of a literal, embedded NULs included.
template <std::size_t N>
QByteArray raw(const char (&text)[N])
{
    // N - 1 drops only the literal's terminating NUL; embedded NULs, which the UTF-16 fixtures
    // rely on, are kept.
    return QByteArray(text, qsizetype(N - 1));
}

QByteArray utf8WithMark(const QString &text)
{
    // Prepends the UTF-8 byte-order mark.
    return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}

// A settings file as an operator may bring it: what GetPrivateProfileStringA returns for the key
// in it, the file after WritePrivateProfileStringA of a new value there, and what is read then.
struct ProfileCase {
    const char *what;
    QByteArray file;
    QString section;
    QString key;
    QString windowsReads;
    QString written;
    QByteArray afterWrite;
    QString windowsReadsBack;
};

// Grouped by byte-order marks, quotes, section names, trimming and long-standing behaviour. As a
// trace, in "outer blanks go first" the value ` " C1 " ` is first trimmed to `" C1 "`, then its
// quote pair is dropped, leaving " C1 ". The written "'C2'" is stored as typed, yet reads back as
// C2.
const ProfileCase profileCases[] = {
    // The byte-order marks: read in that encoding, written back in it with the mark.
    {"UTF-8 mark as Notepad saves", utf8WithMark(u"[GIRL]\r\ngirlId=C100214\r\npassword=dZz7ab==\r\n"_s),
     u"GIRL"_s, u"girlId"_s, u"C100214"_s, u"C100215"_s,
     utf8WithMark(u"[GIRL]\r\ngirlId=C100215\r\npassword=dZz7ab==\r\n"_s), u"C100215"_s},
    {"UTF-8 mark, Cyrillic value", utf8WithMark(u"[GIRL]\r\ngirlId=Анна\r\n"_s), u"GIRL"_s, u"girlId"_s, u"Анна"_s,
     u"Мария"_s, utf8WithMark(u"[GIRL]\r\ngirlId=Мария\r\n"_s), u"Мария"_s},
    {"UTF-8 mark, letters outside the ANSI code page come as '?', other lines stay",
     utf8WithMark(u"[GIRL]\r\ngirlId=Ann€名\r\nnote=名\r\n"_s), u"GIRL"_s, u"girlId"_s, u"Ann€?"_s, u"Анна名"_s,
     utf8WithMark(u"[GIRL]\r\ngirlId=Анна?\r\nnote=名\r\n"_s), u"Анна?"_s},
    {"UTF-16LE mark (Notepad's Unicode)", raw("\xFF\xFE[\0G\0I\0R\0L\0]\0\r\0\n\0"
         "g\0i\0r\0l\0I\0d\0=\0C\0" "1\0" "0\0" "0\0" "2\0" "1\0" "4\0\r\0\n\0"
         "p\0a\0s\0s\0w\0o\0r\0d\0=\0d\0Z\0z\0" "7\0a\0b\0=\0=\0\r\0\n\0"),
     u"GIRL"_s, u"password"_s, u"dZz7ab=="_s, u"Kx9=="_s,
     raw("\xFF\xFE[\0G\0I\0R\0L\0]\0\r\0\n\0"
         "g\0i\0r\0l\0I\0d\0=\0C\0" "1\0" "0\0" "0\0" "2\0" "1\0" "4\0\r\0\n\0"
         "p\0a\0s\0s\0w\0o\0r\0d\0=\0K\0x\09\0=\0=\0\r\0\n\0"), u"Kx9=="_s},
    {"UTF-16LE mark, a new section", raw("\xFF\xFE[\0G\0I\0R\0L\0]\0\r\0\n\0"
         "g\0i\0r\0l\0I\0d\0=\0\x10\x04=\x04=\x04" "0\x04\r\0\n\0"), u"OTHER"_s, u"ageFrom"_s,
     QString(), u"3"_s, raw("\xFF\xFE[\0G\0I\0R\0L\0]\0\r\0\n\0"
         "g\0i\0r\0l\0I\0d\0=\0\x10\x04=\x04=\x04" "0\x04\r\0\n\0"
         "[\0O\0T\0H\0E\0R\0]\0\r\0\n\0"
         "a\0g\0e\0F\0r\0o\0m\0=\0" "3\0\r\0\n\0"), u"3"_s},
    {"UTF-16BE mark", raw("\xFE\xFF\0[\0G\0I\0R\0L\0]\0\r\0\n"
         "\0g\0i\0r\0l\0I\0d\0=\0C\0" "1\0\r\0\n"), u"GIRL"_s, u"girlId"_s, u"C1"_s, u"Анна"_s,
     raw("\xFE\xFF\0[\0G\0I\0R\0L\0]\0\r\0\n"
         "\0g\0i\0r\0l\0I\0d\0=\x04\x10\x04=\x04=\x04" "0\0\r\0\n"), u"Анна"_s},

    // One matching pair of quotes is dropped; spaces inside them stay.
    {"double quotes", raw("[GIRL]\r\ngirlId=\"C100214\"\r\n"), u"GIRL"_s, u"girlId"_s, u"C100214"_s, u"C100215"_s,
     raw("[GIRL]\r\ngirlId=C100215\r\n"), u"C100215"_s},
    {"single quotes", raw("[GIRL]\r\npassword='dZz7ab=='\r\n"), u"GIRL"_s, u"password"_s, u"dZz7ab=="_s, u"Kx9=="_s,
     raw("[GIRL]\r\npassword=Kx9==\r\n"), u"Kx9=="_s},
    {"quotes that do not match stay", raw("[GIRL]\r\ngirlId=\"C1'\r\n"), u"GIRL"_s, u"girlId"_s, u"\"C1'"_s, u"C2"_s,
     raw("[GIRL]\r\ngirlId=C2\r\n"), u"C2"_s},
    {"a lone quote stays", raw("[GIRL]\r\ngirlId=\"\r\n"), u"GIRL"_s, u"girlId"_s, u"\""_s, u"C2"_s,
     raw("[GIRL]\r\ngirlId=C2\r\n"), u"C2"_s},
    {"empty quotes are an empty value", raw("[GIRL]\r\ngirlId=\"\"\r\n"), u"GIRL"_s, u"girlId"_s, QString(), u"C2"_s,
     raw("[GIRL]\r\ngirlId=C2\r\n"), u"C2"_s},
    {"outer blanks go first, blanks inside quotes stay", raw("[GIRL]\r\ngirlId= \" C1 \" \r\n"), u"GIRL"_s,
     u"girlId"_s, u" C1 "_s, u"'C2'"_s, raw("[GIRL]\r\ngirlId='C2'\r\n"), u"C2"_s},
    {"only the outer pair goes", raw("[GIRL]\r\ngirlId=\"\"C1\"x\"\r\n"), u"GIRL"_s, u"girlId"_s, u"\"C1\"x"_s,
     u"C2"_s, raw("[GIRL]\r\ngirlId=C2\r\n"), u"C2"_s},

    // A section name runs to the last ']' of its line.
    {"a comment after the section name", raw("[GIRL] ; profile\r\ngirlId=C1\r\n"), u"GIRL"_s, u"girlId"_s, u"C1"_s,
     u"C2"_s, raw("[GIRL] ; profile\r\ngirlId=C2\r\n"), u"C2"_s},
    {"a second ']' on the line is part of the name", raw("[GIRL] ; [old]\r\ngirlId=C1\r\n"), u"GIRL"_s, u"girlId"_s,
     QString(), u"C2"_s, raw("[GIRL] ; [old]\r\ngirlId=C1\r\n[GIRL]\r\ngirlId=C2\r\n"), u"C2"_s},
    {"spaces inside the brackets are part of the name", raw("[ GIRL ]\r\ngirlId=C1\r\n"), u"GIRL"_s, u"girlId"_s,
     QString(), u"C2"_s, raw("[ GIRL ]\r\ngirlId=C1\r\n[GIRL]\r\ngirlId=C2\r\n"), u"C2"_s},
    {"'[' without ']' is a key line of the section before", raw("[OTHER]\r\nageTo=40\r\n[GIRL\r\nageFrom=3\r\n"),
     u"OTHER"_s, u"ageFrom"_s, u"3"_s, u"4"_s, raw("[OTHER]\r\nageTo=40\r\n[GIRL\r\nageFrom=4\r\n"), u"4"_s},

    // Trimmed are exactly tab, LF, VT, FF, CR, space and ^Z.
    {"^Z after a value", raw("[OTHER]\r\nageFrom=3\x1A\r\n"), u"OTHER"_s, u"ageFrom"_s, u"3"_s, u"4"_s,
     raw("[OTHER]\r\nageFrom=4\r\n"), u"4"_s},
    {"tab, VT and FF around name and value", raw("[OTHER]\r\n\t\x1A" "ageFrom\v=\f3\t\r\n"), u"OTHER"_s,
     u"ageFrom"_s, u"3"_s, u"4"_s, raw("[OTHER]\r\nageFrom=4\r\n"), u"4"_s},
    {"a no-break space stays", raw("[OTHER]\r\nageFrom=3\xA0\r\n"), u"OTHER"_s, u"ageFrom"_s, u"3\u00A0"_s, u"4"_s,
     raw("[OTHER]\r\nageFrom=4\r\n"), u"4"_s},
    {"leading blanks of a written value are dropped", raw("[GIRL]\r\ngirlId=C1\r\n"), u"GIRL"_s, u"girlId"_s, u"C1"_s,
     u" \tC2 "_s, raw("[GIRL]\r\ngirlId=C2 \r\n"), u"C2"_s},
    {"a NUL ends a value", raw("[GIRL]\r\ngirlId=C1\0junk\r\n"), u"GIRL"_s, u"girlId"_s, u"C1"_s,
     u"C2"_s + QChar(0) + u"junk"_s, raw("[GIRL]\r\ngirlId=C2\r\n"), u"C2"_s},
    {"a key without '=' has no value and is written in place", raw("[GIRL]\r\ngirlId\r\npassword=p\r\n"), u"GIRL"_s,
     u"girlId"_s, QString(), u"C1"_s, raw("[GIRL]\r\ngirlId=C1\r\npassword=p\r\n"), u"C1"_s},
    {"a CR before the last LF does not end a line", raw("[GIRL]\rgirlId=C1\r\n"), u"GIRL"_s, u"girlId"_s, QString(),
     u"C2"_s, raw("[GIRL]\rgirlId=C1\r\ngirlId=C2\r\n"), u"C2"_s},

    // Where the program already read and wrote as Windows does.
    {"other letter case", raw("[girl]\r\nGIRLID=C1\r\n"), u"GIRL"_s, u"girlId"_s, u"C1"_s, u"C2"_s,
     raw("[girl]\r\ngirlId=C2\r\n"), u"C2"_s},
    {"spaces around '='", raw("[GIRL]\r\n  girlId  =  C1  \r\n"), u"GIRL"_s, u"girlId"_s, u"C1"_s, u"C2"_s,
     raw("[GIRL]\r\ngirlId=C2\r\n"), u"C2"_s},
    {"comments are kept and a ';' after a value is part of it",
     raw("; girlId=C9\r\n[GIRL]\r\n;girlId=C8\r\ngirlId=C1 ; mine\r\n"), u"GIRL"_s, u"girlId"_s, u"C1 ; mine"_s,
     u"C2"_s, raw("; girlId=C9\r\n[GIRL]\r\n;girlId=C8\r\ngirlId=C2\r\n"), u"C2"_s},
    {"duplicate keys: the first counts", raw("[GIRL]\r\ngirlId=C1\r\ngirlId=C9\r\n"), u"GIRL"_s, u"girlId"_s,
     u"C1"_s, u"C2"_s, raw("[GIRL]\r\ngirlId=C2\r\ngirlId=C9\r\n"), u"C2"_s},
    {"duplicate sections: only the first counts",
     raw("[GIRL]\r\ngirlId=C1\r\n\r\n[OTHER]\r\nageTo=40\r\n[GIRL]\r\npassword=p\r\n"), u"GIRL"_s, u"password"_s,
     QString(), u"q"_s, raw("[GIRL]\r\ngirlId=C1\r\npassword=q\r\n\r\n[OTHER]\r\nageTo=40\r\n[GIRL]\r\npassword=p\r\n"),
     u"q"_s},
    {"an empty file", QByteArray(), u"GIRL"_s, u"girlId"_s, QString(), u"C1"_s, raw("[GIRL]\r\ngirlId=C1\r\n"),
     u"C1"_s},
    {"LF line ends", raw("[GIRL]\ngirlId=C1\n"), u"GIRL"_s, u"password"_s, QString(), u"p"_s,
     raw("[GIRL]\r\ngirlId=C1\r\npassword=p\r\n"), u"p"_s},
    {"CR line ends", raw("[GIRL]\rgirlId=C1\r"), u"GIRL"_s, u"girlId"_s, u"C1"_s, u"C2"_s,
     raw("[GIRL]\r\ngirlId=C2\r\n"), u"C2"_s},
};

TEST(Settings, HandEditedFilesReadAndWriteAsOnWindows)
{
    // Each case gets its own directory, so no case sees another's file.
    for (const ProfileCase &c : profileCases) {
        SCOPED_TRACE(c.what);
        TempProgramDir dir;
        const QString path = dir.file(QStringLiteral("velarion.ini"));
        writeBytes(path, c.file);
        Settings s(path);
        EXPECT_EQ(s.readSetting(c.section, c.key), c.windowsReads);
        s.writeSetting(c.section, c.key, c.written);
        EXPECT_EQ(fileBytes(path), c.afterWrite);
        // Reading after the write checks that the written bytes parse back to the intended value.
        EXPECT_EQ(s.readSetting(c.section, c.key), c.windowsReadsBack);
    }
}

// A quoted password is the password: read without its quotes, it decrypts to what was stored.
TEST(Settings, AQuotedPasswordDecrypts)
{
    TempProgramDir dir;
    const QString path = dir.file(QStringLiteral("velarion.ini"));
    // The stored encryption of "secret", wrapped in double quotes.
    writeBytes(path, "[GIRL]\r\npassword=\"FGuJClW4l9SgEXJU883mhM==\"\r\n");
    Settings s(path);
    // Setting::password reads without the quotes, and the ANSI bytes decrypt to the original.
    EXPECT_EQ(decryptPassword(toAnsi(s.read(Setting::password)), keyPhrase, ivPhrase), QByteArray("secret"));
}

// A valid file longer than 8 bytes, so any rewrite of it exceeds the size limit below.
const QByteArray goodSettings = "[GIRL]\r\ngirlId=C100200\r\npassword=kd3Gr4rW2jWj1nK9kUv5Vm==\r\n[OTHER]\r\n"
                                "sendWithPhoto=1\r\nageFrom=2\r\nageTo=40\r\n";

QStringList filesIn(const QString &dir)
{
    // Hidden files are listed too, so a leftover temporary file would show.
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
        // While the limit is in scope, writing the file beyond 8 bytes fails part way.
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
    // The old file is intact and no temporary file remains beside it.
    EXPECT_EQ(fileBytes(path), goodSettings);
    EXPECT_EQ(filesIn(dir.path()), QStringList{QStringLiteral("velarion.ini")});
    // Once the limit's scope has ended, the same write succeeds, so the failure left Settings
    // usable.
    s.writeSetting(QStringLiteral("GIRL"), QStringLiteral("girlId"), QStringLiteral("C999999"));
    EXPECT_EQ(s.readSetting(QStringLiteral("GIRL"), QStringLiteral("girlId")), QStringLiteral("C999999"));
}

// Saving the value the file holds (every Start saves the login) writes nothing: it succeeds even
// where no write could.
TEST(Settings, SavingTheStoredValueWritesNothing)
{
    TempProgramDir dir;
    const QString path = dir.file(QStringLiteral("velarion.ini"));
    writeBytes(path, goodSettings);
    Settings s(path);
    const QString stored = s.readSetting(QStringLiteral("GIRL"), QStringLiteral("girlId"));
    FileSizeLimit limit(8);
    ASSERT_TRUE(limit.isApplied());
    // Writing the value already stored succeeds under the limit because nothing is written.
    s.writeSetting(QStringLiteral("GIRL"), QStringLiteral("girlId"), stored);
    // A different value must be written and so fails under the limit.
    EXPECT_THROW(s.writeSetting(QStringLiteral("GIRL"), QStringLiteral("girlId"), stored + u'1'), VelarionError);
    EXPECT_EQ(fileBytes(path), goodSettings);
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
    // Keys in both the GIRL and OTHER sections each fail with diskFull and leave the old bytes
    // untouched.
    for (const Setting key : {Setting::girlId, Setting::password, Setting::ageTo}) {
        try {
            s.write(key, QStringLiteral("C999999-and-then-some-more-text"));
            ADD_FAILURE() << "the failed write was not reported";
        } catch (const VelarionError &e) {
            EXPECT_EQ(e.kind(), Failure::diskFull) << e.message().toStdString();
        }
        EXPECT_EQ(fileBytes(path), goodSettings);
    }
    // Only the filler and the settings file remain, so each failed write removed its temporary
    // file.
    EXPECT_EQ(filesIn(disk.path()), (QStringList{QStringLiteral("filler"), QStringLiteral("velarion.ini")}));
}
#endif

// Start-up removes what an interrupted write of ours left, and nothing of the operator's.
TEST(Settings, StartUpRemovesOnlyOurOwnTemporaryFiles)
{
    TempProgramDir dir;
    const QString path = dir.file(QStringLiteral("velarion.ini"));
    writeBytes(path, goodSettings);
    // Ours: the file name, ".saving-", then exactly six letters or digits.
    const QStringList ours{QStringLiteral("velarion.ini.saving-Ab12Cd"), QStringLiteral("velarion.ini.saving-zzzzzz")};
    // Near misses: suffixes of five and seven characters, an inner space, an extra extension,
    // another base name, no "saving-" part, and case variants.
    const QStringList theirs{QStringLiteral("velarion.ini.backup"),        QStringLiteral("velarion.ini.BACKUP"),
                             QStringLiteral("velarion.ini.Ab12Cd"),        QStringLiteral("velarion.ini.saving-Ab12C"),
                             QStringLiteral("velarion.ini.saving-Ab12Cde"), QStringLiteral("velarion.ini.saving-Ab 2Cd"),
                             QStringLiteral("velarion.ini.saving-Ab12Cd.txt"), QStringLiteral("other.ini.saving-Ab12Cd"),
                             QStringLiteral("velarion.ini~")};
    for (const QString &name : ours + theirs)
        writeBytes(dir.file(name), "kept?");
    // The cleanup runs on a throwaway Settings object; everything in theirs must survive it.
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
    // Read and write for the owner only; the write replaces the file and must keep these
    // permissions.
    const QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;
    ASSERT_TRUE(QFile::setPermissions(path, permissions));
    Settings s(path);
    s.write(Setting::ageTo, QStringLiteral("41"));
    EXPECT_EQ(filesIn(dir.path()), QStringList{QStringLiteral("velarion.ini")});
    EXPECT_EQ(QFile::permissions(path), permissions);
    EXPECT_EQ(s.read(Setting::ageTo), QStringLiteral("41"));
}

} // namespace

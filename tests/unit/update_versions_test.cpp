/*
 * Checks the small helpers behind update checks and installs: splitting text on a delimiter, zero
 * padding, turning a dotted version into one comparable number, and taking and vetting a file name
 * from a download address.
 */
#include "core/errors.h"
#include "update/update_check.h"
#include "update/update_install.h"

#include <gtest/gtest.h>

namespace {

TEST(UpdateVersions, SplitDelimited)
{
    QStringList list{QStringLiteral("stale")};
    // An empty input clears a list that held an earlier value, and leaves it empty rather than
    // holding one empty part.
    splitDelimited(u'.', QString(), list);
    EXPECT_TRUE(list.isEmpty());
    // Parts keep their spaces, and two delimiters in a row give an empty part: "1. 2..3" becomes
    // 1, " 2", empty, 3.
    splitDelimited(u'.', QStringLiteral("1. 2..3"), list);
    EXPECT_EQ(list, (QStringList{QStringLiteral("1"), QStringLiteral(" 2"), QString(), QStringLiteral("3")}));
}

TEST(UpdateVersions, ZeroPadKeepsLongNumbers)
{
    EXPECT_EQ(zeroPad(7, 4), QStringLiteral("0007"));
    EXPECT_EQ(zeroPad(233, 4), QStringLiteral("0233"));
    EXPECT_EQ(zeroPad(12345, 4), QStringLiteral("12345"));
}

TEST(UpdateVersions, VersionKey)
{
    EXPECT_EQ(versionKey(QStringLiteral("1.0.4.233")), 1000000040233LL);
    EXPECT_EQ(versionKey(QStringLiteral("1.10000.0.0")), 11000000000000LL);
    EXPECT_LT(versionKey(QStringLiteral("1.0.4.232")), versionKey(QStringLiteral("1.0.4.233")));
    // Expected to throw: empty text, an empty part, a part that is not digits, and a version whose
    // 20 joined digits do not fit a 64-bit number.
    for (const QString &bad : {QString(), QStringLiteral("1..4.2"), QStringLiteral("1.x.4.2"), QStringLiteral("a.0.0.0"),
                               QStringLiteral("99999999.9999.9999.9999")})
        EXPECT_THROW(versionKey(bad), VelarionError) << bad.toStdString();
}

TEST(UpdateFileNames, FromUrlAndPlainness)
{
    EXPECT_EQ(fileNameFromUrl(QStringLiteral("https://h/files/velarion")), QStringLiteral("velarion"));
    EXPECT_EQ(fileNameFromUrl(QStringLiteral("velarion.exe")), QStringLiteral("velarion.exe"));
    // Only the text after the last slash is taken, so a query stays in the name.
    EXPECT_EQ(fileNameFromUrl(QStringLiteral("https://h/get?f=a")), QStringLiteral("get?f=a"));
    EXPECT_TRUE(isPlainFileName(QStringLiteral("Velarion.exe")));
    // Refused: empty, the dot names, backslashes, a drive colon, a line break and a slash.
    for (const QString &bad : {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("a\\..\\b"),
                               QStringLiteral("C:x"), QStringLiteral("a\nb"), QStringLiteral("a/b")})
        EXPECT_FALSE(isPlainFileName(bad)) << bad.toStdString();
}

} // namespace

// Profile IDs as operators type them: the look-alikes of the C are the C; anything else wrong is
// named in the refusal.

#include "core/errors.h"
#include "core/profile_id.h"
#include "engine/profile_session.h"
#include "profile_ids.h"

#include <gtest/gtest.h>

namespace {

// The rule that every refusal ends with, after a colon and the specific fault.
const QString rule = QStringLiteral("ID анкеты начинается с латинской буквы C и цифр, например C100200");

TEST(TypedProfileIds, LookAlikesOfTheCAreTheC)
{
    for (const ProfileIdCase &c : lookAlikeProfileIds()) {
        SCOPED_TRACE(c.what);
        // Each look-alike spelling must come out as wellFormedProfileId. So must the same text
        // padded with spaces at both ends, so outer whitespace is trimmed before the check.
        EXPECT_EQ(typedProfileId(c.id), wellFormedProfileId);
        EXPECT_EQ(typedProfileId(QStringLiteral("  ") + c.id + u' '), wellFormedProfileId);
    }
    EXPECT_EQ(typedProfileId(wellFormedProfileId), wellFormedProfileId);
}

TEST(TypedProfileIds, AWrongIdIsRefusedWithWhatIsWrong)
{
    struct Case {
        QString typed;
        QString refusal;
    };
    // Refusals quote the ID after its first letter has been read as C. A lower-case first letter
    // is quoted as C, and «с100 20» becomes C100 20 with its inner space named. Digit counts are
    // reported against six: C10020 has 5.
    const Case cases[] = {
        {QString(), QStringLiteral("не введён ID анкеты: ") + rule},
        {QStringLiteral("   "), QStringLiteral("не введён ID анкеты: ") + rule},
        {QStringLiteral("M100203"), QStringLiteral("в \"M100203\" первый знак «M»: ") + rule},
        {QStringLiteral("100203"), QStringLiteral("в \"100203\" первый знак «1»: ") + rule},
        {QStringLiteral("C10O203"), QStringLiteral("в \"C10O203\" есть «O»: ") + rule},
        {QStringLiteral("с100 20"), QStringLiteral("в \"C100 20\" есть « »: ") + rule},  // its C taken, the space named
        {QStringLiteral("C10020"), QStringLiteral("в \"C10020\" цифр 5, а не 6: ") + rule},
        {QStringLiteral("c1002030"), QStringLiteral("в \"C1002030\" цифр 7, а не 6: ") + rule},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        try {
            typedProfileId(c.typed);
            // Reached only when no exception was thrown, which counts as a failure.
            ADD_FAILURE() << "taken";
        } catch (const VelarionError &e) {
            EXPECT_EQ(e.message(), c.refusal);
        }
    }
    // The shared malformed list is only required to be refused; its wording is not checked here.
    for (const ProfileIdCase &c : malformedProfileIds())
        EXPECT_THROW(typedProfileId(c.id), VelarionError) << c.what;
}

// The main window's key filter: the look-alikes typed first put the Latin C in the field.
TEST(TypedProfileIds, TheFieldsKeyFilterPutsTheCForALookAlike)
{
    struct Case {
        const char *what;
        QChar key;
        int caret;
        std::optional<QChar> put;
    };
    // Any C look-alike typed at caret 0 becomes Latin C. At a later caret position it is swallowed
    // (nullopt), as is any other letter. Digits pass as typed, and the control character
    // QChar(22), named here as Ctrl+V, passes unchanged.
    const Case cases[] = {
        {"Latin C", u'C', 0, u'C'},
        {"small c", u'c', 0, u'C'},
        {"Cyrillic Es", QChar(0x0421), 0, u'C'},
        {"small Cyrillic es", QChar(0x0441), 0, u'C'},
        {"Cyrillic Es after a digit", QChar(0x0421), 1, std::nullopt},
        {"C after a digit", u'C', 1, std::nullopt},
        {"digit", u'7', 3, u'7'},
        {"other letter", u'M', 0, std::nullopt},
        {"Ctrl+V", QChar(22), 0, QChar(22)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ProfileSession::profileIdKeyTyped(c.key, c.caret), c.put) << c.what;
}

} // namespace

#pragma once
// Texts offered as a lady profile's ID: each of the malformed ones is a way a text can look
// nearly like one, or name a file outside the program folder.

#include <QString>
#include <vector>

struct ProfileIdCase {
    const char *what;
    QString id;
};

inline const QString wellFormedProfileId = QStringLiteral("C100203");

// Typed, each of these means wellFormedProfileId: its C looks the same or is the same key. As a
// stored text or a file name none is an ID.
inline const std::vector<ProfileIdCase> &lookAlikeProfileIds()
{
    static const std::vector<ProfileIdCase> cases = {
        {"lower-case c", QStringLiteral("c100203")},
        {"Cyrillic Es", QStringLiteral("\u0421100203")},
        {"small Cyrillic es", QStringLiteral("\u0441100203")},
    };
    return cases;
}

// However typed, none of these is an ID.
inline const std::vector<ProfileIdCase> &malformedProfileIds()
{
    static const std::vector<ProfileIdCase> cases = {
        {"too short", QStringLiteral("C10020")},
        {"too long", QStringLiteral("C1002030")},
        {"comma", QStringLiteral("C1,2345")},
        {"emoji", QStringLiteral("C\U0001F600\U0001F600\U0001F600")},
        {"full-width digits", QStringLiteral("C\uFF11\uFF10\uFF10\uFF12\uFF10\uFF13")},
        {"letters", QStringLiteral("CABCDEF")},
        {"slashes and dots", QStringLiteral("C/../ab")},
        {"dots", QStringLiteral("C..2345")},
        {"only dots", QStringLiteral("..")},
        {"backslash", QStringLiteral("C10020\\")},
        {"space inside", QStringLiteral("C100 20")},
        {"semicolon", QStringLiteral("C1;2345")},
    };
    return cases;
}

// Every text that is no stored ID: the malformed ones and the look-alikes.
inline std::vector<ProfileIdCase> notStoredProfileIds()
{
    std::vector<ProfileIdCase> all = malformedProfileIds();
    all.insert(all.end(), lookAlikeProfileIds().begin(), lookAlikeProfileIds().end());
    return all;
}

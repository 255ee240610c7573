#pragma once
// Russian counts: the noun takes one of three forms by the number ("1 письмо", "4 письма",
// "5 писем", "21 письмо", "12 писем").

#include <QString>

struct NounForms {
    QString one;   // 1, 21, 101…
    QString few;   // 2–4, 22–24…
    QString many;  // 0, 5–20, 25–30…
};

const QString &pluralForm(qint64 count, const NounForms &forms);
// The number, a space and the noun in its form: "4 письма".
QString countOf(qint64 count, const NounForms &forms);

namespace Noun {
inline const NounForms letters{QStringLiteral("письмо"), QStringLiteral("письма"), QStringLiteral("писем")};
inline const NounForms men{QStringLiteral("мужчина"), QStringLiteral("мужчины"), QStringLiteral("мужчин")};
inline const NounForms profiles{QStringLiteral("анкета"), QStringLiteral("анкеты"), QStringLiteral("анкет")};
inline const NounForms days{QStringLiteral("день"), QStringLiteral("дня"), QStringLiteral("дней")};
} // namespace Noun

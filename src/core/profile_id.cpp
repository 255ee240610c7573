/*
 * Checks, normalizes and explains profile IDs, and builds file paths from them. Typed text is
 * trimmed and its first letter mapped, then checked; on failure profileIdRefusal names the first
 * fault, which typedProfileId and profileFilePath throw.
 */
#include "profile_id.h"

#include "errors.h"

#include <QDir>
#include <QFileInfo>

namespace {

// A hostile text is quoted only so far.
constexpr qsizetype shownLength = 24;

} // namespace

bool isWellFormedProfileId(const QString &text)
{
    if (text.size() != 7 || text.front() != u'C')
        return false;
    for (qsizetype i = 1; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9')
            return false;
    }
    return true;
}

QChar profileIdLetter(QChar key)
{
    if (key == u'c' || key == u'\u0421' || key == u'\u0441')  // c, Cyrillic С and с
        return u'C';
    return key;
}

QString normalizedProfileId(const QString &typed)
{
    QString id = typed.trimmed();
    if (!id.isEmpty())
        id[0] = profileIdLetter(id[0]);
    return id;
}

QString typedProfileId(const QString &typed)
{
    const QString id = normalizedProfileId(typed);
    if (!isWellFormedProfileId(id))
        throw VelarionError(profileIdRefusal(id));
    return id;
}

QString profileIdRefusal(const QString &text)
{
    const QString rule = QStringLiteral("ID анкеты начинается с латинской буквы C и цифр, например C100200");
    if (text.isEmpty())
        return QStringLiteral("не введён ID анкеты: ") + rule;
    // Text longer than 24 characters is cut to 24 and gets an ellipsis inside the quotes.
    const QString shown = u'"' + (text.size() > shownLength ? text.left(shownLength) + QStringLiteral("…") : text) + u'"';
    if (text.front() != u'C')
        return QStringLiteral("в ") + shown + QStringLiteral(" первый знак «") + text.front() + QStringLiteral("»: ") + rule;
    for (qsizetype i = 1; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9')
            return QStringLiteral("в ") + shown + QStringLiteral(" есть «") + text[i] + QStringLiteral("»: ") + rule;
    }
    // Reached when the text starts with C and the rest are digits, so only the length is off:
    // "C12345" reports 5 digits.
    return QStringLiteral("в %1 цифр %2, а не 6: ").arg(shown).arg(text.size() - 1) + rule;
}

QString profileFilePath(const QString &dir, const QString &prefix, const QString &profileId, const QString &suffix)
{
    const QString path = dir + prefix + profileId + suffix;
    // dir + 'x' resolves to dir itself, so a prefix or suffix with separators or ".." that lands
    // outside dir is refused.
    const bool inside = QDir::cleanPath(QFileInfo(path).absolutePath()) == QDir::cleanPath(QFileInfo(dir + u'x').absolutePath());
    if (!isWellFormedProfileId(profileId) || !inside)
        throw VelarionError(profileIdRefusal(profileId));
    return path;
}

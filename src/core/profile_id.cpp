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

QString profileIdRefusal(const QString &text)
{
    const QString shown = text.size() > shownLength ? text.left(shownLength) + QStringLiteral("…") : text;
    return QStringLiteral("не похоже на ID анкеты: \"") + shown
        + QStringLiteral("\" (ID анкеты — латинская буква C и шесть цифр, например C100200)");
}

QString profileFilePath(const QString &dir, const QString &prefix, const QString &profileId, const QString &suffix)
{
    const QString path = dir + prefix + profileId + suffix;
    const bool inside = QDir::cleanPath(QFileInfo(path).absolutePath()) == QDir::cleanPath(QFileInfo(dir + u'x').absolutePath());
    if (!isWellFormedProfileId(profileId) || !inside)
        throw VelarionError(profileIdRefusal(profileId));
    return path;
}

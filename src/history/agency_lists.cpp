/*
 * Keeps the program folder's JSON copy of the agency's block list. It holds a version, a saved
 * time and an array of blocks with man, blockedBy, profile and at. All times are ISO text in UTC.
 * Saving goes through QSaveFile, so the old copy is replaced only when the commit succeeds.
 * Reading answers a missing file as an empty list without a problem. Every kind of damage gives an
 * empty list with a problem text.
 */
#include "history/agency_lists.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace {

// A copy carrying any other version, or none (read as 0), is rejected as damaged.
constexpr int copyVersion = 1;
// A copy larger than this is no copy of ours.
constexpr qint64 largestCopyBytes = 64 * 1024 * 1024;

QString isoUtc(const QDateTime &when)
{
    return when.toUTC().toString(Qt::ISODate);
}

QDateTime fromIsoUtc(const QString &text)
{
    QDateTime when = QDateTime::fromString(text, Qt::ISODate);
    // Text that does not parse gives an invalid time rather than a wrong one.
    return when.isValid() ? when.toUTC() : QDateTime();
}

} // namespace

QString saveAgencyBlocks(const QString &path, const QList<AgencyBlock> &blocks, const QDateTime &savedUtc)
{
    QJsonArray entries;
    for (const AgencyBlock &b : blocks)
        entries.append(QJsonObject{{QStringLiteral("man"), b.man}, {QStringLiteral("blockedBy"), b.blockedBy},
                                   {QStringLiteral("profile"), b.profile}, {QStringLiteral("at"), isoUtc(b.at)}});
    const QJsonObject root{{QStringLiteral("version"), copyVersion}, {QStringLiteral("saved"), isoUtc(savedUtc)},
                           {QStringLiteral("blocks"), entries}};
    QSaveFile file(path);
    // Any of open, write or commit failing leaves the old copy in place; the answer carries
    // QSaveFile's reason.
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(root).toJson(QJsonDocument::Compact)) < 0
        || !file.commit())
        return QStringLiteral("the copy of the agency's block list %1 was not saved: %2").arg(path, file.errorString());
    return {};
}

AgencyBlocksReading readAgencyBlocks(const QString &path)
{
    AgencyBlocksReading reading;
    QFile file(path);
    // No problem and an invalid copySaved: there was simply no copy yet.
    if (!file.exists())
        return reading;
    // Every damage check comes before the first append, so the reading it returns always has an
    // empty block list.
    const auto damaged = [&reading, &path](const QString &why) {
        reading.problem = QStringLiteral("the copy of the agency's block list %1 is not readable: %2").arg(path, why);
        return reading;
    };
    // The size is checked before readAll, so an oversized file is never loaded into memory.
    if (file.size() > largestCopyBytes)
        return damaged(QStringLiteral("too large"));
    if (!file.open(QIODevice::ReadOnly))
        return damaged(file.errorString());
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (document.isNull())
        return damaged(error.errorString());
    const QJsonObject root = document.object();
    // A top-level array parses, but its object() is empty: no version, so it is refused here.
    if (root.value(QStringLiteral("version")).toInt() != copyVersion || !root.value(QStringLiteral("blocks")).isArray())
        return damaged(QStringLiteral("not a copy of the block list"));
    reading.copySaved = fromIsoUtc(root.value(QStringLiteral("saved")).toString());
    for (const QJsonValue &value : root.value(QStringLiteral("blocks")).toArray()) {
        // A non-object entry reads as an empty object, so its man is empty and it is dropped
        // below.
        const QJsonObject o = value.toObject();
        AgencyBlock block{o.value(QStringLiteral("man")).toString().trimmed(), o.value(QStringLiteral("blockedBy")).toString(),
                          o.value(QStringLiteral("profile")).toString(), fromIsoUtc(o.value(QStringLiteral("at")).toString())};
        // Trimming first means a man of only spaces is dropped too; duplicate men are all kept.
        if (!block.man.isEmpty())
            reading.blocks.append(block);
    }
    return reading;
}

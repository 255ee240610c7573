/*
 * Checks for a newer release by fetching programs.xml over https and parsing it on a worker
 * through readManifest, parseManifest, differingFiles and checkEntry, then replaying the lines
 * logged there. Entries of this program with a valid sha256 are offered through ask and, on yes,
 * fetched by downloadUpdateFile, when the local file is missing, the entry has no manifest
 * version, or the versions differ. versionKey turns a dotted version into one integer by
 * zero-padding each later part to four digits.
 */
#include "update/update_check.h"

#include "core/errors.h"
#include "core/platform.h"
#include "site/off_thread.h"
#include "update/update_client.h"
#include "update/update_install.h"

#include <QDomDocument>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

constexpr qint64 maxManifestBytes = 4 * 1024 * 1024;

QString programName()
{
    return QStringLiteral("Velarion");
}

bool isSha256(const QString &text)
{
    // Built once; the anchors demand exactly 64 hex digits of either case, so a digest with spaces
    // or a prefix is refused.
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{64}$"));
    return hex.match(text).hasMatch();
}

QCoro::Task<QByteArray> loadManifest(UpdateClient &client, QString scheme)
{
    // The manifest carries the checksums, so it is taken over https only.
    if (scheme != u"https")
        throw VelarionError(QStringLiteral("the update manifest is fetched over https only"));
    const QString url = scheme + QStringLiteral("://") + client.host() + QStringLiteral("/programs.xml");
    const std::optional<QByteArray> bytes = co_await client.fetch(url, maxManifestBytes);
    if (!bytes)
        throw VelarionError(QStringLiteral("XML Load error:cannot fetch ") + url, Failure::connectionLost);
    co_return *bytes;
}

// True when the manifest's version differs from the local copy's. Throws on unusable versions.
bool differsFromLocal(const QString &localPath, const QString &manifestVersion)
{
    QStringList local;
    QStringList remote;
    splitDelimited(u'.', getFileVersion(localPath), local);
    splitDelimited(u'.', manifestVersion, remote);
    if (local.size() != remote.size())
        throw VelarionError(QStringLiteral("version part counts differ"));
    return versionKey(local.join(u'.')) != versionKey(remote.join(u'.'));
}

// The entry, when it is to be offered; nothing when it is up to date or unusable.
std::optional<UpdateFile> checkEntry(const QString &programDir, const QString &exePath, const LogFn &log,
                                     const QDomElement &file)
{
    UpdateFile entry{file.text(), file.attribute(QStringLiteral("version")), file.attribute(QStringLiteral("sha256"))};
    const QString name = fileNameFromUrl(entry.fileName);
    // An unsafe name rejects the whole manifest, unlike a missing checksum below, which only skips
    // that entry.
    if (!isSafeUpdateName(name, programDir, exePath)) {
        log(QStringLiteral("обновление отклонено: недопустимое имя файла в адресе ") + entry.fileName, 1);
        throw VelarionError(QStringLiteral("not a plain file name: ") + name);
    }
    if (!isSha256(entry.sha256)) {
        log(QStringLiteral("файл ") + name + QStringLiteral(" пропущен: нет контрольной суммы sha256"), 1);
        return std::nullopt;
    }
    // Without a version attribute the entry is always offered, listed with an empty version.
    if (!file.hasAttribute(QStringLiteral("version"))) {
        entry.fileVersion.clear();
        return entry;
    }
    const QString local = programDir + name;
    // A missing local file is offered without comparing versions.
    if (!QFileInfo::exists(local) || differsFromLocal(local, entry.fileVersion))
        return entry;
    return std::nullopt;
}

filesArr differingFiles(const QString &programDir, const QString &exePath, const LogFn &log, const QDomDocument &doc)
{
    filesArr files;
    const QDomElement root = doc.documentElement();
    // Any other root element yields no files, which the caller reports as no updates found.
    if (root.tagName() != u"doc")
        return files;
    for (QDomElement program = root.firstChildElement(QStringLiteral("program")); !program.isNull();
         program = program.nextSiblingElement(QStringLiteral("program"))) {
        // A nameless program element aborts the reading even when other elements name this
        // program.
        if (!program.hasAttribute(QStringLiteral("name")))
            throw VelarionError(QStringLiteral("a program without a name"));
        if (program.attribute(QStringLiteral("name")) != programName())
            continue;
        for (QDomElement file = program.firstChildElement(QStringLiteral("file")); !file.isNull();
             file = file.nextSiblingElement(QStringLiteral("file"))) {
            if (auto entry = checkEntry(programDir, exePath, log, file))
                files << *entry;
        }
    }
    return files;
}

QString questionFor(const LogFn &log, const filesArr &files)
{
    QString text = QStringLiteral("Вышла новая версия программы:\r\n\r\n");
    for (const UpdateFile &file : files) {
        const QString line = QStringLiteral("файл: ") + fileNameFromUrl(file.fileName) + QStringLiteral(", версия: ")
                             + file.fileVersion;
        log(line, 1);
        text += line + QStringLiteral("\r\n");
    }
    return text + QStringLiteral("\r\nОбновить?");
}

} // namespace

void splitDelimited(QChar delimiter, const QString &text, QStringList &list)
{
    // QString::split on empty text would give one empty part; here it gives none, which versionKey
    // reports as an empty version.
    list.clear();
    if (!text.isEmpty())
        list = text.split(delimiter);
}

QString zeroPad(int value, int digits)
{
    // Pads to at least digits: zeroPad(7, 4) is "0007", while 12345 stays "12345".
    return QStringLiteral("%1").arg(value, digits, 10, QLatin1Char('0'));
}

qint64 versionKey(const QString &version)
{
    QStringList parts;
    splitDelimited(u'.', version, parts);
    if (parts.isEmpty())
        throw VelarionError(QStringLiteral("empty version"));
    // The first part stays text and is checked only by the final toLongLong: "2.10.3" gives "2" +
    // "0010" + "0003" = 200100003.
    QString key = parts.first();
    for (qsizetype i = 1; i < parts.size(); ++i) {
        bool ok = false;
        const int value = parts[i].toInt(&ok);
        if (!ok)
            throw VelarionError(QStringLiteral("\"%1\" is not a valid integer value").arg(parts[i]));
        key += zeroPad(value, 4);
    }
    bool ok = false;
    const qint64 result = key.toLongLong(&ok);
    // Five or more parts after a one-digit first give at least 21 digits, beyond qint64, and throw
    // here, as does a non-numeric first part.
    if (!ok)
        throw VelarionError(QStringLiteral("\"%1\" is not a valid integer value").arg(key));
    return result;
}

namespace {

// Carries the worker's results back: the files, the log lines in order, and a failure's message in
// place of the exception.
struct ManifestReading {
    filesArr files;
    QList<std::pair<QString, int>> logLines;
    QString fault;
};

ManifestReading readManifest(const QByteArray &xml, const QString &programDir, const QString &exePath)
{
    ManifestReading reading;
    const LogFn collect = [&reading](const QString &message, int level) { reading.logLines.append({message, level}); };
    try {
        reading.files = parseManifest(xml, programDir, exePath, collect);
    } catch (const VelarionError &e) {
        reading.fault = e.message();
    }
    return reading;
}

} // namespace

filesArr parseManifest(const QByteArray &xml, const QString &programDir, const QString &exePath, const LogFn &log)
{
    QDomDocument doc;
    QString reason;
    // An unparsable document fails as malformedPage, with the parser's reason.
    if (!doc.setContent(xml, &reason))
        throw VelarionError(QStringLiteral("XML Load error:") + reason, Failure::malformedPage);
    return differingFiles(programDir, exePath, log, doc);
}

QCoro::Task<UpdateCheckResult> checkForUpdates(UpdateClient &client, LogFn log, QString programDir, QString exePath,
                                               AskFn ask, QString scheme)
{
    UpdateCheckResult result;
    // A running executable without a version is never checked; the result stays empty.
    if (getFileVersion(exePath).isEmpty())
        co_return result;
    try {
        log(QStringLiteral("проверка обновлений"), 1);
        const QByteArray manifest = co_await loadManifest(client, scheme);
        // Read on a worker; what it logs is logged here, in order, once it is done.
        const std::function<ManifestReading()> read = [manifest, programDir, exePath] {
            return readManifest(manifest, programDir, exePath);
        };
        const ManifestReading reading = co_await offThread(&client, read);
        for (const auto &[message, level] : reading.logLines)
            log(message, level);
        if (!reading.fault.isEmpty())
            throw VelarionError(reading.fault);
        result.files = reading.files;
        if (result.files.isEmpty()) {
            log(QStringLiteral("обновления не найдены"), 3);
            co_return result;
        }
        // On yes, the restart and not-written results of the download are copied; declining leaves
        // both at their defaults.
        if (co_await ask(questionFor(log, result.files))) {
            const UpdateResult update =
                co_await downloadUpdateFile(client, log, programDir, exePath, result.files, ask);
            result.restartWanted = update.restartWanted;
            result.notWritten = update.notWritten;
        } else {
            log(QStringLiteral("обновление отменено"), 3);
        }
    } catch (const VelarionError &) {
        // The check never shows an error: any failure simply ends it.
    }
    // After a failure in ask or the download, result still holds the files found, with the restart
    // fields unchanged.
    co_return result;
}

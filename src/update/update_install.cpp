#include "update/update_install.h"

#include "core/failure_reason.h"
#include "core/platform.h"
#include "storage/settings.h"
#include "update/update_client.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QStorageInfo>
#include <QUrl>

#include <optional>
#include <vector>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

QString fileNameFromUrl(const QString &url)
{
    return url.mid(url.lastIndexOf(u'/') + 1);
}

bool isPlainFileName(const QString &name)
{
    if (name.isEmpty() || name == u"." || name == u"..")
        return false;
    for (const QChar c : name) {
        if (c == u'/' || c == u'\\' || c == u':' || c.unicode() < 32 || c.unicode() == 127)
            return false;
    }
    return true;
}

bool isProgramOwnName(const QString &name, const QString &exePath)
{
    static const QStringList fixed = {
        QStringLiteral("logs"),        QStringLiteral("tpl"),         QStringLiteral("updates"),
        QStringLiteral("backup"),      QStringLiteral("history.db"),  QStringLiteral("history.db-journal"),
        QStringLiteral("history.db-wal"), QStringLiteral("history.db-shm"), QStringLiteral("chk.tmp"),
        QStringLiteral("captcha.png"), QStringLiteral("install.journal")};
    if (fixed.contains(name, Qt::CaseInsensitive))
        return true;
    // A further profile's captcha picture.
    if (name.startsWith(QStringLiteral("captcha-"), Qt::CaseInsensitive) && name.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive))
        return true;
    const QString settings = settingsFileNameFor(exePath);
    const QString lock = QFileInfo(settings).completeBaseName() + QStringLiteral(".lock");
    return name.compare(settings, Qt::CaseInsensitive) == 0 || name.compare(lock, Qt::CaseInsensitive) == 0
        || name.startsWith(settings + QStringLiteral(".saving-"), Qt::CaseInsensitive);
}

bool isSafeUpdateName(const QString &name, const QString &programDir, const QString &exePath)
{
    return isPlainFileName(name) && !isProgramOwnName(name, exePath) && !QFileInfo(programDir + name).isDir();
}

namespace {

QString sha256Of(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return QString();
    return QString::fromLatin1(hash.result().toHex());
}

// Makes the renames and removals in folder survive a power cut.
void syncFolder(const QString &folder)
{
#ifdef Q_OS_UNIX
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#else
    Q_UNUSED(folder);
#endif
}

bool isLink(const QFileInfo &info)
{
    return info.isSymLink() || info.isJunction();
}

// Removes the program's own folder at path (no trailing slash); a link there goes, unfollowed.
void removeOwnFolder(const QString &path)
{
    const QFileInfo info(path);
    if (isLink(info))
        QFile::remove(path);
    else if (info.isDir())
        QDir(path).removeRecursively();
}

} // namespace

namespace {

// Why the disk did not take the file at path.
VelarionError notWrittenError(const QFileDevice &file, const QString &path)
{
    const QStorageInfo volume(QFileInfo(path).absolutePath());
    const bool full = file.error() == QFileDevice::ResourceError
        || (volume.isValid() && volume.bytesAvailable() < qMax(volume.blockSize(), 4096));
    return VelarionError(QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()),
                         full ? Failure::diskFull : Failure::notWritable);
}

} // namespace

QCoro::Task<DownloadResult> downloadToFile(UpdateClient &client, QString url, QString targetPath,
                                           QString expectedSha256)
{
    {
        // Unbuffered, so that a write the disk refuses fails here and not unseen at the commit.
        QSaveFile file(targetPath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            co_return DownloadResult{false, notWrittenError(file, targetPath)};
        const bool received = co_await client.download(url, file, client.maxDownloadBytes());
        const bool written = file.error() == QFileDevice::NoError && (!received || (file.flush() && file.commit()));
        if (!written)
            co_return DownloadResult{false, notWrittenError(file, targetPath)};
        if (!received)
            co_return DownloadResult{};
    }
    // The file as it reached the disk, not the bytes that were meant for it.
    if (sha256Of(targetPath).compare(expectedSha256, Qt::CaseInsensitive) != 0) {
        QFile::remove(targetPath);
        co_return DownloadResult{};
    }
    co_return DownloadResult{true, std::nullopt};
}

namespace {

// The URL with every https prefix of the update server, in any letter case, made http.
std::optional<QString> httpFallback(const QString &url, const QString &host)
{
    const QString httpsPrefix = QStringLiteral("https://") + host;
    if (!url.contains(httpsPrefix, Qt::CaseInsensitive))
        return std::nullopt;
    QString changed = url;
    changed.replace(httpsPrefix, QStringLiteral("http://") + host, Qt::CaseInsensitive);
    return changed;
}

// " (https)", or the scheme the URL names when it is another: a plain http download is never
// logged as https.
QString schemeLabel(const QString &url)
{
    const QString scheme = QUrl(url).scheme().toLower();
    return QStringLiteral(" (") + (scheme.isEmpty() ? QStringLiteral("https") : scheme) + u')';
}

QCoro::Task<DownloadResult> attempt(UpdateClient &client, const LogFn &log, QString url, QString name,
                                    QString target, QString sha256)
{
    const DownloadResult result = co_await downloadToFile(client, url, target, sha256);
    log(QStringLiteral("загрузка файла ") + name + schemeLabel(url)
            + (result.arrived ? QStringLiteral(" OK") : QStringLiteral(" ERROR")),
        1);
    if (result.notWritten) {
        log(QStringLiteral("обновление прервано: файл ") + name + QStringLiteral(" не записан на диск: ")
                + failureReason(*result.notWritten),
            1);
    }
    co_return result;
}

QCoro::Task<DownloadResult> downloadWithFallback(UpdateClient &client, const LogFn &log, UpdateFile file,
                                                 QString staging)
{
    const QString name = fileNameFromUrl(file.fileName);
    const QString target = staging + name;
    log(QStringLiteral("загрузка файла ") + name, 1);
    const DownloadResult first = co_await attempt(client, log, file.fileName, name, target, file.sha256);
    // A disk that did not take the file would not take it from another address either.
    if (first.arrived || first.notWritten)
        co_return first;
    const std::optional<QString> second = httpFallback(file.fileName, client.host());
    if (!second)
        co_return first;
    co_return co_await attempt(client, log, *second, name, target, file.sha256);
}

// The install journal: one line per file, in install order, saying whether an old copy was
// there and what the new copy's SHA-256 is. It reaches the disk before the first step and goes
// after the last, so a journal found at start means an install was cut short.
const QString journalHeader = QStringLiteral("velarion install journal 1");

QString journalPath(const QString &staging)
{
    return staging + QStringLiteral("install.journal");
}

struct JournalEntry {
    QString name;
    bool hadOld = false;
    QString sha256;
};
using Journal = std::vector<JournalEntry>;

// Where one entry's three copies live.
struct EntryPaths {
    QString staged;
    QString installed;
    QString old;
};

struct InstallFolders {
    QString program;
    QString staging;
    QString backup;

    EntryPaths of(const JournalEntry &entry) const
    {
        return {staging + entry.name, program + entry.name, backup + entry.name};
    }
};

InstallFolders foldersOf(const QString &programDir, const QString &staging)
{
    return {programDir, staging, programDir + QStringLiteral("backup/")};
}

bool writeJournal(const QString &staging, const Journal &journal)
{
    QString text = journalHeader + u'\n';
    for (const JournalEntry &entry : journal)
        text += QString::number(int(entry.hadOld)) + u'\t' + entry.sha256 + u'\t' + entry.name + u'\n';
    QSaveFile file(journalPath(staging));
    const QByteArray bytes = text.toUtf8();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || file.write(bytes) != bytes.size() || !file.commit())
        return false;
    syncFolder(staging);
    return true;
}

std::optional<Journal> readJournal(const QString &staging)
{
    QFile file(journalPath(staging));
    if (!file.open(QIODevice::ReadOnly) || file.size() > 1024 * 1024)
        return std::nullopt;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    if (lines.isEmpty() || lines.first() != journalHeader)
        return std::nullopt;
    Journal journal;
    static const QRegularExpression line(QStringLiteral("^([01])\t([0-9a-f]{64})\t(.+)$"));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QRegularExpressionMatch m = line.match(lines[i]);
        if (!m.hasMatch() || !isPlainFileName(m.captured(3)))
            return std::nullopt;
        journal.push_back({m.captured(3), m.captured(1) == u"1", m.captured(2)});
    }
    return journal;
}

void removeJournal(const InstallFolders &folders)
{
    syncFolder(folders.program);
    syncFolder(folders.backup);
    QFile::remove(journalPath(folders.staging));
    syncFolder(folders.staging);
}

// A file is replaced so that its path always holds a whole program, whenever a kill comes: the
// old copy first gets a second name in the backup folder, then the new copy is renamed over the
// old path in one step. A staged copy still there has therefore not replaced anything yet.

// The first step, unless it is done: no old copy left to keep, or kept already.
bool keepOldCopy(const InstallFolders &folders, const EntryPaths &p)
{
    if (!QFileInfo::exists(p.installed) || QFileInfo::exists(p.old))
        return true;
    if (!linkOrCopyFile(p.installed, p.old))
        return false;
    syncFolder(folders.backup);
    return true;
}

// Renames the kept old copy back over the path, in one step. When both were names of one file,
// the rename leaves both; the backup's name then goes.
bool restoreOldCopy(const EntryPaths &p)
{
    if (!moveFileReplacing(p.old, p.installed))
        return false;
    QFile::remove(p.old);
    return true;
}

// Puts every kept old copy back over its path and takes every file new to the folder back into
// the staging folder, last entry first. An old copy that was never kept was never replaced.
bool rollBack(const InstallFolders &folders, const Journal &journal)
{
    for (auto entry = journal.rbegin(); entry != journal.rend(); ++entry) {
        const EntryPaths p = folders.of(*entry);
        if (entry->hadOld) {
            if (QFileInfo::exists(p.old) && !restoreOldCopy(p))
                return false;
        } else if (QFileInfo::exists(p.installed) && !moveFileReplacing(p.installed, p.staged)) {
            return false;
        }
    }
    return true;
}

// Every new copy is at hand, staged or in place, with its checksum.
bool canRollForward(const InstallFolders &folders, const Journal &journal)
{
    for (const JournalEntry &entry : journal) {
        const EntryPaths p = folders.of(entry);
        const QString present = QFileInfo::exists(p.staged) ? p.staged : p.installed;
        if (sha256Of(present) != entry.sha256)
            return false;
    }
    return true;
}

bool rollForward(const InstallFolders &folders, const Journal &journal)
{
    for (const JournalEntry &entry : journal) {
        const EntryPaths p = folders.of(entry);
        if (!QFileInfo::exists(p.staged))
            continue;  // already in
        if ((entry.hadOld && !keepOldCopy(folders, p)) || !moveFileReplacing(p.staged, p.installed))
            return false;
    }
    return true;
}

// The journal of files, with each staged copy given the permissions of the copy it replaces
// (an executable stays executable) before anything moves.
std::optional<Journal> prepareJournal(const QString &programDir, const filesArr &files, const QString &staging)
{
    Journal journal;
    for (const UpdateFile &file : files) {
        const QString name = fileNameFromUrl(file.fileName);
        const QString installed = programDir + name;
        const bool hadOld = QFileInfo::exists(installed);
        const QFileDevice::Permissions permissions = hadOld
            ? QFile::permissions(installed)
            : QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
        if (QFileInfo::exists(staging + name) && !QFile::setPermissions(staging + name, permissions))
            return std::nullopt;
        journal.push_back({name, hadOld, file.sha256.toLower()});
    }
    return journal;
}

} // namespace

bool installUpdate(const LogFn &log, const QString &programDir, const filesArr &files, const QString &staging,
                   const BeforeStepFn &beforeStep)
{
    const InstallFolders folders = foldersOf(programDir, staging);
    removeOwnFolder(programDir + QStringLiteral("backup"));
    QDir().mkpath(folders.backup);
    const std::optional<Journal> journal = prepareJournal(programDir, files, staging);
    if (!journal || !writeJournal(staging, *journal)) {
        log(QStringLiteral("обновление не установлено: не удалось подготовить журнал установки"), 1);
        return false;
    }
    const auto failed = [&](const QString &why) {
        if (!rollBack(folders, *journal)) {
            log(why + QStringLiteral(", прежние файлы будут восстановлены при следующем запуске"), 1);
            return false;
        }
        removeJournal(folders);
        log(why + QStringLiteral(", прежние файлы восстановлены"), 1);
        return false;
    };
    for (const JournalEntry &entry : *journal) {
        const EntryPaths p = folders.of(entry);
        if (entry.hadOld) {
            log(QStringLiteral("backup file ") + entry.name, 1);
            if (beforeStep && !beforeStep())
                return false;
            if (!keepOldCopy(folders, p))
                return failed(QStringLiteral("обновление не установлено: не удалось сохранить копию файла ") + entry.name);
        }
        if (beforeStep && !beforeStep())
            return false;
        if (!moveFileReplacing(p.staged, p.installed))
            return failed(QStringLiteral("обновление не установлено: не удалось заменить файл ") + entry.name);
    }
    removeJournal(folders);
    return true;
}

void finishInterruptedInstall(const LogFn &log, const QString &programDir)
{
    const QString staging = programDir + QStringLiteral("updates/");
    if (isLink(QFileInfo(programDir + QStringLiteral("updates"))) || !QFileInfo::exists(journalPath(staging)))
        return;
    const InstallFolders folders = foldersOf(programDir, staging);
    const std::optional<Journal> journal = readJournal(staging);
    if (!journal) {
        log(QStringLiteral("журнал прерванного обновления не прочитан и удалён, файлы программы не тронуты"), 1);
        removeJournal(folders);
        return;
    }
    if (canRollForward(folders, *journal) && rollForward(folders, *journal)) {
        log(QStringLiteral("прерванное обновление завершено: установлены новые файлы"), 1);
    } else if (rollBack(folders, *journal)) {
        log(QStringLiteral("прерванное обновление отменено: восстановлены прежние файлы"), 1);
    } else {
        log(QStringLiteral("прерванное обновление не удалось ни завершить, ни отменить; новая попытка при следующем "
                           "запуске"),
            1);
        return;
    }
    removeJournal(folders);
    removeOwnFolder(programDir + QStringLiteral("updates"));
}

namespace {

// Why files cannot be installed in programDir, or nothing.
std::optional<QString> refusalOf(const filesArr &files, const QString &programDir, const QString &exePath)
{
    QSet<QString> seen;
    for (const UpdateFile &file : files) {
        const QString name = fileNameFromUrl(file.fileName);
        if (!isSafeUpdateName(name, programDir, exePath))
            return QStringLiteral("обновление отклонено: недопустимое имя файла в адресе ") + file.fileName;
        if (seen.contains(name.toLower()))
            return QStringLiteral("обновление отклонено: файл ") + name + QStringLiteral(" указан в списке дважды");
        seen.insert(name.toLower());
    }
    if (QFileInfo::exists(journalPath(programDir + QStringLiteral("updates/"))))
        return QStringLiteral("обновление отклонено: прерванное обновление ещё не завершено или не отменено");
    for (const QString &folder : {QStringLiteral("updates"), QStringLiteral("backup")}) {
        const QFileInfo info(programDir + folder);
        if (info.exists() && !info.isDir() && !isLink(info))
            return QStringLiteral("обновление отклонено: в папке программы ") + folder
                + QStringLiteral(" - файл, а не папка; уберите его");
    }
    return std::nullopt;
}

} // namespace

QCoro::Task<UpdateResult> downloadUpdateFile(UpdateClient &client, LogFn log, QString programDir, QString exePath,
                                             filesArr files, AskFn ask)
{
    if (const std::optional<QString> refusal = refusalOf(files, programDir, exePath)) {
        log(*refusal, 1);
        co_return UpdateResult{};
    }
    // A link in place of the program's own folders is removed, never followed.
    const QString staging = programDir + QStringLiteral("updates/");
    removeOwnFolder(programDir + QStringLiteral("updates"));
    QDir().mkpath(staging);
    for (const UpdateFile &file : files) {
        const DownloadResult download = co_await downloadWithFallback(client, log, file, staging);
        if (!download.arrived) {
            removeOwnFolder(programDir + QStringLiteral("updates"));
            co_return UpdateResult{false, download.notWritten};
        }
    }
    const bool installed = installUpdate(log, programDir, files, staging);
    if (!QFileInfo::exists(journalPath(staging)))  // else the next start finishes or undoes it
        removeOwnFolder(programDir + QStringLiteral("updates"));
    if (!installed)
        co_return UpdateResult{};
    co_return UpdateResult{co_await ask(QStringLiteral("Программа успешно обновлена. Чтобы изменения вступили в силу, нужен "
                                          "перезапуск. Перезапустить?")),
                           std::nullopt};
}

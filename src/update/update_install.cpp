#include "update/update_install.h"

#include "core/platform.h"
#include "update/update_client.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <vector>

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

QCoro::Task<bool> downloadToFile(UpdateClient &client, QString url, QString targetPath, QString expectedSha256)
{
    const std::optional<QByteArray> body = co_await client.fetch(url, maxUpdateFileBytes);
    if (!body)
        co_return false;
    const QByteArray digest = QCryptographicHash::hash(*body, QCryptographicHash::Sha256).toHex();
    if (QString::fromLatin1(digest).compare(expectedSha256, Qt::CaseInsensitive) != 0)
        co_return false;
    QSaveFile file(targetPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(*body) != body->size())
        co_return false;
    co_return file.commit();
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

QCoro::Task<bool> downloadWithFallback(UpdateClient &client, const LogFn &log, UpdateFile file, QString staging)
{
    const QString name = fileNameFromUrl(file.fileName);
    const QString target = staging + name;
    log(QStringLiteral("загрузка файла ") + name, 1);
    if (co_await downloadToFile(client, file.fileName, target, file.sha256)) {
        log(QStringLiteral("загрузка файла ") + name + QStringLiteral(" (https) OK"), 1);
        co_return true;
    }
    log(QStringLiteral("загрузка файла ") + name + QStringLiteral(" (https) ERROR"), 1);
    const std::optional<QString> second = httpFallback(file.fileName, client.host());
    if (!second)
        co_return false;
    const bool ok = co_await downloadToFile(client, *second, target, file.sha256);
    log(QStringLiteral("загрузка файла ") + name + (ok ? QStringLiteral(" (http) OK") : QStringLiteral(" (http) ERROR")), 1);
    co_return ok;
}

// The undo of an install: every step taken, put back in reverse order.
class InstallJournal {
public:
    void movedAside(const QString &installed, const QString &backup) { steps.push_back({backup, installed, false}); }
    void placed(const QString &installed) { steps.push_back({QString(), installed, true}); }
    void rollBack() const
    {
        for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
            if (step->placedNew)
                QFile::remove(step->installed);
            else
                moveFilePlain(step->backup, step->installed);
        }
    }

private:
    struct Step {
        QString backup;
        QString installed;
        bool placedNew;
    };
    std::vector<Step> steps;
};

} // namespace

bool installUpdate(const LogFn &log, const QString &programDir, const filesArr &files, const QString &staging)
{
    const QString backup = programDir + QStringLiteral("backup/");
    deleteFileSilently(backup);
    QDir().mkpath(backup);
    InstallJournal journal;
    std::vector<QFileDevice::Permissions> permissions;
    // First every old copy moves aside, so a failure there leaves every file as it was.
    for (const UpdateFile &file : files) {
        const QString name = fileNameFromUrl(file.fileName);
        const QString installed = programDir + name;
        permissions.push_back(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        if (!QFile::exists(installed))
            continue;
        log(QStringLiteral("backup file ") + name, 1);
        permissions.back() = QFile::permissions(installed);
        if (!moveFilePlain(installed, backup + name)) {
            journal.rollBack();
            log(QStringLiteral("обновление не установлено: не удалось сохранить копию файла ") + name, 1);
            return false;
        }
        journal.movedAside(installed, backup + name);
    }
    for (qsizetype i = 0; i < files.size(); ++i) {
        const QString name = fileNameFromUrl(files[i].fileName);
        const QString installed = programDir + name;
        if (!moveFilePlain(staging + name, installed)) {
            journal.rollBack();
            log(QStringLiteral("обновление не установлено: не удалось заменить файл ") + name
                    + QStringLiteral(", прежние файлы восстановлены"),
                1);
            return false;
        }
        journal.placed(installed);
        QFile::setPermissions(installed, permissions[size_t(i)]);  // an executable stays executable
    }
    return true;
}

QCoro::Task<bool> downloadUpdateFile(UpdateClient &client, LogFn log, QString programDir, filesArr files, AskFn ask)
{
    for (const UpdateFile &file : files) {
        if (!isPlainFileName(fileNameFromUrl(file.fileName))) {
            log(QStringLiteral("обновление отклонено: недопустимое имя файла в адресе ") + file.fileName, 1);
            co_return false;
        }
    }
    const QString staging = programDir + QStringLiteral("updates/");
    deleteFileSilently(staging);
    QDir().mkpath(staging);
    for (const UpdateFile &file : files) {
        if (!co_await downloadWithFallback(client, log, file, staging)) {
            deleteFileSilently(staging);
            co_return false;
        }
    }
    const bool installed = installUpdate(log, programDir, files, staging);
    deleteFileSilently(staging);
    if (!installed)
        co_return false;
    co_return co_await ask(QStringLiteral("Программа успешно обновлена. Чтобы изменения вступили в силу, нужен "
                                          "перезапуск. Перезапустить?"));
}

#include "update/update_install.h"

#include "core/platform.h"
#include "core/velarion.h"
#include "site/site_connection.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSaveFile>
#include <qcoro/qcoronetworkreply.h>

#include <memory>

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

namespace {
struct ReplyDeleter {
    void operator()(QNetworkReply *r) const { r->deleteLater(); }
};
} // namespace

QCoro::Task<std::optional<QByteArray>> fetchUpdateBytes(Velarion &app, QString url, qint64 maxBytes)
{
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::UserAgentHeader, SiteConnection::userAgent);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(updateStallMs);
    if (request.url().scheme() == u"https")
        request.setSslConfiguration(app.updateTlsConfiguration());
    QNetworkReply *r = app.updateNetwork().get(request);
    const std::unique_ptr<QNetworkReply, ReplyDeleter> owner(r);
    QObject::connect(r, &QNetworkReply::downloadProgress, r, [r, maxBytes](qint64 received, qint64 total) {
        if (received > maxBytes || total > maxBytes)
            r->abort();
    });
    co_await qCoro(r).waitForFinished();
    const int status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (r->error() != QNetworkReply::NoError || status < 200 || status > 299)
        co_return std::nullopt;
    QByteArray body = r->readAll();
    if (body.size() > maxBytes)
        co_return std::nullopt;
    co_return body;
}

QCoro::Task<bool> downloadToFile(Velarion &app, QString url, QString targetPath, QString expectedSha256)
{
    const std::optional<QByteArray> body = co_await fetchUpdateBytes(app, url, maxUpdateFileBytes);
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

QCoro::Task<bool> downloadWithFallback(Velarion &app, UpdateFile file, QString staging)
{
    const QString name = fileNameFromUrl(file.fileName);
    const QString target = staging + name;
    app.writeLog(QStringLiteral("загрузка файла ") + name, 1);
    if (co_await downloadToFile(app, file.fileName, target, file.sha256)) {
        app.writeLog(QStringLiteral("загрузка файла ") + name + QStringLiteral(" (https) OK"), 1);
        co_return true;
    }
    app.writeLog(QStringLiteral("загрузка файла ") + name + QStringLiteral(" (https) ERROR"), 1);
    const std::optional<QString> second = httpFallback(file.fileName, app.updateHost());
    if (!second)
        co_return false;
    const bool ok = co_await downloadToFile(app, *second, target, file.sha256);
    app.writeLog(QStringLiteral("загрузка файла ") + name + (ok ? QStringLiteral(" (http) OK") : QStringLiteral(" (http) ERROR")), 1);
    co_return ok;
}

// Moves the old copies into backup/ and the new ones into place; true when every new copy landed.
bool install(Velarion &app, const filesArr &files, const QString &staging)
{
    const QString programDir = app.programDir();
    const QString backup = programDir + QStringLiteral("backup/");
    deleteFileSilently(backup);
    QDir().mkpath(backup);
    bool allMoved = true;
    for (const UpdateFile &file : files) {
        const QString name = fileNameFromUrl(file.fileName);
        const QString installed = programDir + name;
        QFileDevice::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
        if (QFile::exists(installed)) {
            app.writeLog(QStringLiteral("backup file ") + name, 1);
            permissions = QFile::permissions(installed);
            moveFilePlain(installed, backup + name);
        }
        const bool moved = moveFilePlain(staging + name, installed);
        if (moved)
            QFile::setPermissions(installed, permissions);  // an executable stays executable
        allMoved = allMoved && moved;
    }
    return allMoved;
}

} // namespace

QCoro::Task<> downloadUpdateFile(Velarion &app, filesArr files)
{
    try {
        for (const UpdateFile &file : files) {
            if (!isPlainFileName(fileNameFromUrl(file.fileName))) {
                app.writeLog(QStringLiteral("обновление отклонено: недопустимое имя файла в адресе ") + file.fileName, 1);
                co_return;
            }
        }
        const QString staging = app.programDir() + QStringLiteral("updates/");
        deleteFileSilently(staging);
        QDir().mkpath(staging);
        for (const UpdateFile &file : files) {
            if (!co_await downloadWithFallback(app, file, staging)) {
                deleteFileSilently(staging);
                co_return;
            }
        }
        const bool allMoved = install(app, files, staging);
        deleteFileSilently(staging);
        if (!allMoved)
            co_return;
        const QString question = QStringLiteral("Программа успешно обновлена. Чтобы изменения вступили в силу, нужен "
                                                "перезапуск. Перезапустить?");
        if (co_await app.view.askYesNo(question))
            co_await app.restartProgram();
    } catch (...) {
        // The update never shows an error; a staging folder left behind goes at the next update.
    }
}

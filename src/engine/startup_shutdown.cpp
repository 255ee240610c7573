// Start-up, shutdown and closing the main window.

#include "velarion.h"

#include "core/codepage.h"
#include "core/errors.h"
#include "core/platform.h"
#include "site/captcha_login.h"
#include "site/site_connection.h"
#include "storage/activity_log.h"
#include "storage/cipher.h"
#include "storage/history_store.h"
#include "storage/settings.h"
#include "storage/template_store.h"
#include "update/update_client.h"
#include "update/update_install.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSslCertificate>

bool Velarion::FormCreate()
{
    const QString version = getFileVersion(exePath_);
    log_->appendLogFile(QString(50, u'='));
    log_->appendLogFile(clock().toString(QStringLiteral("dd.MM.yyyy")) + QStringLiteral(" текущая версия программы: ")
                        + version);

    bool refused = false;
    const int length = int(programDir_.size());
    if (length > Defaults::maxProgramDirLength) {
        view.hideMainWindow();
        log_->appendLogFile(ActivityLog::timeStamp(clock()) + QStringLiteral(" Слишком длинный путь (") + programDir_
                            + QStringLiteral(") ") + QString::number(length));
        view.showMessage(QStringLiteral("Слишком длинный путь для запуска программы.\r\n\r\n"
                                        "Переместите папку с программой немного ближе к корню диска!"));
        refused = true;
    }
    state.templatesDir = programDir_ + QStringLiteral("tpl/");
    if (!canWriteToFolder(programDir_)) {
        view.hideMainWindow();
        const QString text = QStringLiteral("Для работы программы необходимы права на запись в папку \"") + programDir_
            + QStringLiteral("\"");
        try {
            log_->appendLogFile(ActivityLog::timeStamp(clock()) + text);
        } catch (const VelarionError &) {
            // An unwritable folder usually cannot take the log line either.
        }
        view.showMessage(text);
        refused = true;
    }
    if (!refused && !lockProgramDir())
        refused = true;
    if (refused) {
        quitRequested_ = true;
        return false;
    }
    finishInterruptedInstall(logFn(), programDir_);  // before any of the folder's files is used
    history_ = std::make_unique<HistoryStore>(programDir_ + QStringLiteral("history.db"), logFn());
    state.mailingActive = false;
    state.templatesRequested = false;

    settings_->removeStaleTemporaryFiles();
    QString password = settings_->read(Setting::password);
    if (!password.isEmpty())
        password = fromAnsi(decryptPassword(toAnsi(password), toAnsi(settings_->read(Setting::keyPhrase)),
                                            toAnsi(settings_->read(Setting::ivPhrase))));
    view.setEdit1(settings_->read(Setting::girlId));
    view.setEdit2(password);
    loadStoredFilter(Setting::sendWithPhoto, &View::setPhotoIndex);
    loadStoredFilter(Setting::ageFrom, &View::setAgeFromIndex);
    loadStoredFilter(Setting::ageTo, &View::setAgeToIndex);
    view.setWindowSize(423, 435);
    applyConnectionSettings();
    view.setTitle(QStringLiteral("Velarion ") + version);
    updateTimer.start();
    QDir().mkpath(programDir_ + QStringLiteral("tpl"));
    log_->deleteOldLogs();
    return true;
}

// A second copy on the same folder would share the settings, the template table and the
// history, and remove the table under the other's run when it closes.
bool Velarion::lockProgramDir()
{
    const QString lockFile = programDir_ + QFileInfo(settings_->path()).completeBaseName() + QStringLiteral(".lock");
    programDirLock_ = std::make_unique<FileLock>(lockFile);
    if (programDirLock_->held())
        return true;
    programDirLock_.reset();
    view.hideMainWindow();
    const QString text = QStringLiteral("Программа уже запущена из папки \"") + programDir_
        + QStringLiteral("\". Закройте её, прежде чем запускать ещё раз.");
    try {
        log_->appendLogFile(ActivityLog::timeStamp(clock()) + QStringLiteral(" ") + text);
    } catch (const VelarionError &) {
    }
    view.showMessage(text);
    return false;
}

void Velarion::loadStoredFilter(Setting key, void (View::*select)(int))
{
    const QString value = settings_->read(key);
    if (value.isEmpty())
        return;
    bool ok = false;
    const int index = value.trimmed().toInt(&ok);
    if (!ok) {
        // A damaged value must not stop the start-up: the list keeps its default.
        const SettingKey &k = settingKey(key);
        writeLog(QStringLiteral("недопустимое значение ") + k.section + u'/' + k.key + QStringLiteral(" = \"") + value
                     + QStringLiteral("\", оставлено значение по умолчанию ") + k.defaultValue,
                 1);
        return;
    }
    (view.*select)(index);
}

void Velarion::applyConnectionSettings()
{
    site_->setBaseUrl(options_.site.isEmpty() ? settings_->read(Setting::siteBaseUrl) : options_.site);
    site_->setReadTimeout(Defaults::readTimeoutMs);
    updateClient_->setHost(options_.updateHost.isEmpty() ? settings_->read(Setting::updateHost) : options_.updateHost);
    if (!options_.caFile.isEmpty()) {
        const QList<QSslCertificate> extra = QSslCertificate::fromPath(options_.caFile);
        site_->addTrustedCertificates(extra);
        updateClient_->addTrustedCertificates(extra);
    }
}

void Velarion::FormClose()
{
    if (closed_)
        return;
    closed_ = true;
    saveLogin();
    saveFilter(Setting::ageFrom, view.ageFromIndex());
    saveFilter(Setting::ageTo, view.ageToIndex());
    saveFilter(Setting::sendWithPhoto, view.photoIndex());
    store_->deleteTable(view.edit1());
}

void Velarion::closeMainWindow(bool restart)
{
    tasks_.start(TaskName::close, [this, restart] { return close(restart); });
}

QCoro::Task<> Velarion::close(bool restart)
{
    closing_ = true;
    getCaptchaTimer.stop();
    updateTimer.stop();
    // A run stops as at a Stop press and ends with its logout; nothing waits for a page being
    // read. What still runs after that is stuck on the network: its requests are aborted, so
    // it ends at once, and nothing runs on after FormClose (a pause of 5 s is the longest any
    // of them may then take).
    site_->abandonReads();
    tasks_.stopAll();
    const QStringList self(TaskName::close);
    if (!co_await tasks_.waitAll(Defaults::closeWait, self)) {
        site_->shutDown();
        updateClient_->shutDown();
        co_await tasks_.waitAll(Defaults::closeWait + std::chrono::seconds(1), self);
    }
    finishRunRecord(RunEnd::closed);  // a run still stuck on the network ends here
    co_await logoutAtClose();
    try {
        FormClose();
    } catch (const VelarionError &e) {
        closeFailureShown_ = true;
        reportFailure(TaskName::close, e);
    }
    quitRequested_ = true;
    if (restart) {
        programDirLock_.reset();  // the new copy takes the folder over
        // The new copy gets our own options, so it talks to the same site and folder.
        QProcess::startDetached(exePath_, QCoreApplication::arguments().mid(1));
    }
    Q_EMIT quitNow();
}

QCoro::Task<> Velarion::logoutAtClose()
{
    if (!logoutOwed_)
        co_return;
    site_->reopen();
    site_->setRequestDeadline(Defaults::closeLogoutMs);
    try {
        co_await logout(*site_, logFn(), view.edit1());
        logoutOwed_ = false;
    } catch (const VelarionError &e) {
        writeLog(QStringLiteral("не удалось разлогиниться при закрытии: ") + e.message(), 1);
    }
    site_->shutDown();
}

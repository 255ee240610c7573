// Start-up, shutdown and closing the main window.

#include "velarion.h"

#include "core/codepage.h"
#include "core/errors.h"
#include "core/platform.h"
#include "site/captcha_login.h"
#include "site/site_connection.h"
#include "storage/activity_log.h"
#include "storage/cipher.h"
#include "history/history_store.h"
#include "storage/settings.h"
#include "storage/template_store.h"
#include "update/update_client.h"
#include "update/update_install.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSslCertificate>

namespace {

// [HISTORY] keepDays: attempts older than that many days are removed, a batch at a time on the
// history's thread, the runs and their totals kept; absent or 0 keeps every attempt. Nothing
// waits for it: it ends by itself, or when the history closes.
void removeOldAttempts(Settings &settings, History &history, QDate today)
{
    const std::optional<int> keepDays = wholeNumberOf(Setting::historyKeepDays, settings.read(Setting::historyKeepDays));
    if (keepDays && *keepDays > 0) {
        QCoro::Task<qint64> removing = history.removeAttemptsBefore(today.addDays(-*keepDays));
        Q_UNUSED(removing);
    }
}

} // namespace

bool Velarion::start()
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
    history_ = std::make_unique<History>(historyBackend(), logFn(), time_);
    removeOldAttempts(*settings_, *history_, clock().date());

    settings_->removeStaleTemporaryFiles();
    first().loadSettings();
    startLeases();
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

void Velarion::applyConnectionSettings()
{
    for (const auto &p : profiles_)
        configureSite(p->site());
    updateClient_->setHost(options_.updateHost.isEmpty() ? settings_->read(Setting::updateHost) : options_.updateHost);
    if (!options_.caFile.isEmpty())
        updateClient_->addTrustedCertificates(QSslCertificate::fromPath(options_.caFile));
}

void Velarion::configureSite(SiteConnection &site) const
{
    site.setBaseUrl(options_.site.isEmpty() ? settings_->read(Setting::siteBaseUrl) : options_.site);
    site.setReadTimeout(Defaults::readTimeoutMs);
    if (!options_.caFile.isEmpty())
        site.addTrustedCertificates(QSslCertificate::fromPath(options_.caFile));
}

void Velarion::close()
{
    if (closed_)
        return;
    closed_ = true;
    // Every profile gets its turn; the first failure is reported once they all had it.
    std::optional<VelarionError> failure;
    for (const auto &p : profiles_) {
        try {
            p->close();
        } catch (const VelarionError &e) {
            if (!failure)
                failure = e;
        }
    }
    if (failure)
        throw *failure;
}

void Velarion::closeMainWindow(bool restart)
{
    tasks_.start(TaskName::close, [this, restart] { return closeEverything(restart); });
}

QCoro::Task<> Velarion::closeEverything(bool restart)
{
    closing_ = true;
    updateTimer.stop();
    // Every profile at once: a run stops as at a Stop press and ends with its logout; nothing
    // waits for a page being read. What still runs after that is stuck on the network: its
    // requests are aborted, so it ends at once, and nothing runs on after close (a pause of
    // 5 s is the longest any of them may then take). The logouts still owed go out together.
    for (const auto &p : profiles_)
        p->beginClose();
    tasks_.stopAll();
    const QStringList self(TaskName::close);
    if (!co_await allTasksEnded(Defaults::closeWait, self)) {
        for (const auto &p : profiles_)
            p->abortStuck();
        updateClient_->shutDown();
        co_await allTasksEnded(Defaults::closeWait + std::chrono::seconds(1), self);
    }
    std::vector<QCoro::Task<>> logouts;
    for (const auto &p : profiles_)
        logouts.push_back(p->finishClose());  // each starts at once
    for (auto &logout : logouts)
        co_await std::move(logout);
    try {
        close();
    } catch (const VelarionError &e) {
        closeFailureShown_ = true;
        reportFailure(TaskName::close, e);
    }
    endLeases();
    if (history_)
        co_await history_->close(Defaults::closeWait);  // every attempt and run end written
    quitRequested_ = true;
    if (restart) {
        programDirLock_.reset();  // the new copy takes the folder over
        // The new copy gets our own options, so it talks to the same site and folder.
        QProcess::startDetached(exePath_, QCoreApplication::arguments().mid(1));
    }
    Q_EMIT quitNow();
}

QCoro::Task<bool> Velarion::allTasksEnded(std::chrono::milliseconds bound, QStringList except)
{
    const auto started = time_.now();
    bool all = co_await tasks_.waitAll(bound, except);
    for (const auto &p : profiles_) {
        const auto left = std::max(bound - (time_.now() - started), std::chrono::milliseconds(0));
        all = co_await p->tasks().waitAll(left) && all;
    }
    co_return all;
}

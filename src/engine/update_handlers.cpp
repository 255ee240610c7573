// The update check, once per run, about five seconds after start.

#include "velarion.h"

#include "operator_errors.h"
#include "update/update_check.h"

void Velarion::updateTimerTick()
{
    updateTimer.stop();
    tasks_.start(TaskName::update, [this] { return checkUpdates(); });
}

QCoro::Task<bool> Velarion::askOperator(QString question)
{
    // A question asked while the program closes gets No, whatever the operator clicks.
    if (closing_)
        co_return false;
    const bool yes = co_await view.askYesNo(question);
    co_return yes && !closing_;
}

QCoro::Task<> Velarion::checkUpdates()
{
    if (installedCopy) {
        writeLog(QStringLiteral("обновления программы устанавливает менеджер пакетов"), 1);
        co_return;
    }
    const AskFn ask = [this](const QString &question) { return askOperator(question); };
    const UpdateCheckResult result =
        co_await checkForUpdates(*updateClient_, logFn(), programDir_, exePath_, ask, QStringLiteral("https"));
    if (result.notWritten)
        reportFailure(Action::updateDownload, *result.notWritten);
    if (result.restartWanted)
        closeMainWindow(true);
}

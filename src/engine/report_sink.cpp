#include "report_sink.h"

#include "core/errors.h"
#include "core/failure_reason.h"
#include "operator_errors.h"
#include "storage/activity_log.h"

ReportSink::ReportSink(View &view, ActivityLog &log, Clock clock) : view_(view), log_(log), clock_(std::move(clock)) {}

QString ReportSink::logLine(const QString &message, const QDateTime &when) const
{
    return ActivityLog::timeStamp(when) + QStringLiteral(" (") + view_.profileId() + QStringLiteral("): ") + message;
}

void ReportSink::writeLog(const QString &message, int level)
{
    try {
        // One reading of the clock: a line stamped before midnight goes to that day's file.
        const QDateTime now = clock_();
        const QString line = logLine(message, now);
        if (level == 1 || level == 3) {
            view_.appendDebugLine(line);
            log_.appendLogFile(line, now);
        }
        if (level == 2 || level == 3)
            view_.setStatusText(message);
    } catch (const VelarionError &) {
        // The log never interrupts the work it reports on.
    }
}

LogFn ReportSink::logFn()
{
    return [this](const QString &message, int level) { writeLog(message, level); };
}

void ReportSink::reportFailure(const QString &action, const std::exception &failure)
{
    // The memo only: the log file's lines are fixed.
    view_.appendDebugLine(logLine(action + QStringLiteral(": ") + failureReason(failure), clock_()));
    view_.showError(action, operatorMessage(actionNamed(action), failureKind(failure)));
}

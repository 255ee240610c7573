#pragma once
// Where a profile or the application reports, in a window: the log file and its debug memo
// (level 1), its status bar (2), or both (3); a failure in plain Russian in an error box, the
// technical reason in the memo. A line names the profile whose ID the window shows.

#include "core/clock.h"
#include "core/reporting.h"
#include "view.h"

#include <exception>

class ActivityLog;

class ReportSink {
public:
    ReportSink(View &view, ActivityLog &log, Clock clock);

    void writeLog(const QString &message, int level);  // never throws
    LogFn logFn();
    void reportFailure(const QString &action, const std::exception &failure);

private:
    QString logLine(const QString &message, const QDateTime &when) const;

    View &view_;
    ActivityLog &log_;
    Clock clock_;
};

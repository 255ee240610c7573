#pragma once
// The daily log files under logs/: "dd.mm.yyyy.log", ANSI code page, CR LF, append only.

#include "core/clock.h"

#include <QString>

class ActivityLog {
public:
    ActivityLog(QString logsDir, Clock clock);
    QString folder() const { return logsDir; }

    // Appends line + CR LF to today's file; creates the folder. Throws VelarionError.
    void appendLogFile(const QString &line);
    // The same, to the file of the day of when: the line's own time stamp.
    void appendLogFile(const QString &line, const QDateTime &when);
    // Removes every plain file of the folder last written before midnight seven days ago,
    // logging each first. Lets appendLogFile's failures through.
    void deleteOldLogs();
    // "dd.mm.yyyy hh:mm:ss"
    static QString timeStamp(const QDateTime &when);
    QString fileFor(const QDateTime &when) const;

private:
    QString logsDir;
    Clock clock;
};

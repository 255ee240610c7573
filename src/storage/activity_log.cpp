/*
 * Appends lines to one log file per day in the log folder and removes files that have aged out.
 * Each line is converted to the ANSI code page and ended with CR LF. The clock decides both which
 * day's file a line goes to and the age limit. deleteOldLogs writes a line about each old file to
 * today's log before deleting it.
 */
#include "storage/activity_log.h"

#include "core/codepage.h"
#include "core/errors.h"
#include "core/platform.h"

#include <QDateTime>
#include <QDir>
#include <QLocale>

ActivityLog::ActivityLog(QString dir, Clock c) : logsDir(std::move(dir)), clock(std::move(c)) {}

QString ActivityLog::timeStamp(const QDateTime &when)
{
    return when.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
}

QString ActivityLog::fileFor(const QDateTime &when) const
{
    // logsDir is joined without a separator, so it must already end with one.
    return logsDir + when.toString(QStringLiteral("dd.MM.yyyy")) + QStringLiteral(".log");
}

void ActivityLog::appendLogFile(const QString &line)
{
    appendLogFile(line, clock());
}

void ActivityLog::appendLogFile(const QString &line, const QDateTime &when)
{
    const QString file = fileFor(when);
    const QByteArray bytes = toAnsi(line) + "\r\n";
    AppendResult append = appendToFile(file, bytes);
    // The folder is made only when the file cannot be opened without it: one system call less
    // for every line.
    if (!append.opened) {
        // A failed mkpath, a second failed open, or a failed write each throw, with the OS reason
        // where appendToFile gave one.
        if (!QDir().mkpath(logsDir))
            throw VelarionError(QStringLiteral("Cannot create the log folder %1").arg(QDir::toNativeSeparators(logsDir)),
                                Failure::notWritable);
        append = appendToFile(file, bytes);
        if (!append.opened)
            throw VelarionError(QStringLiteral("Cannot open the log file %1: %2").arg(QDir::toNativeSeparators(file), append.reason),
                                Failure::notWritable);
    }
    if (!append.written)
        throw VelarionError(QStringLiteral("Cannot write the log file %1: %2").arg(QDir::toNativeSeparators(file), append.reason),
                            Failure::notWritable);
}

void ActivityLog::deleteOldLogs()
{
    const QDateTime now = clock();
    // Midnight today minus 168 hours: a file last written before midnight seven days ago goes, one
    // written later that day stays.
    const QDateTime threshold = QDateTime(now.date(), QTime(0, 0)).addSecs(-168 * 3600);
    QStringList old;
    const QFileInfoList entries = QDir(logsDir).entryInfoList({QStringLiteral("*.*")}, QDir::Files, QDir::Name);
    for (const QFileInfo &info : entries) {
        if (info.isFile() && info.lastModified() < threshold)
            old << QDir::toNativeSeparators(info.absoluteFilePath());
    }
    // The old files are all gathered before any line is logged or any file deleted, so the lines
    // written meanwhile do not change the list.
    for (const QString &path : old) {
        appendLogFile(QLocale().toString(clock().time(), QLocale::LongFormat) + QStringLiteral(" удаляем старый лог: ")
                      + path);
        deleteFileSilently(path);
    }
}

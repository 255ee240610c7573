#pragma once
// How routines report without knowing the windows: a log function with the levels of writeLog
// (1 log file and debug memo, 2 status bar, 3 both), and a list they fill line by line.

#include <QString>
#include <functional>

using LogFn = std::function<void(const QString &message, int level)>;

struct ListSink {
    std::function<void()> clear;
    std::function<void(const QString &line)> add;
};

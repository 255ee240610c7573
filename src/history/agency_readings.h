#pragma once
// The whole agency's readings, from the server, read on the server's thread after this program's
// rows went to it (and after the writes queued before them reached the file). Each throws
// VelarionError when no server is set, the server cannot be read, or it has not answered within
// bound (negative: no bound of its own; every statement on the server is bounded all the same).

#include "core/time_source.h"
#include "history/history.h"
#include "history/row_origin.h"

#include <QDate>
#include <QList>
#include <QString>
#include <chrono>
#include <qcoro/qcorotask.h>

// A bound for a reading that something waits on.
struct ReadingBound {
    std::chrono::milliseconds wait{-1};
    TimeSource *time = nullptr;  // real time when none
};

QCoro::Task<DayTotals> agencyDayTotals(History &history, QDate day, QString profile = {}, ReadingBound bound = {});
QCoro::Task<QList<DayTotals>> agencyDailyTotals(History &history, QDate first, QDate last, QString profile = {});
QCoro::Task<QList<ProfileTotals>> agencyProfileTotals(History &history, QDate day);
// Per machine and profile, by machine then profile.
QCoro::Task<QList<OriginTotals>> agencyOriginTotals(History &history, QDate day);
QCoro::Task<QList<TemplateTotals>> agencyTemplateTotals(History &history, QDate day, QString profile = {});
QCoro::Task<QList<OriginatedAttempt>> agencyAttempts(History &history, QDate first, QDate last, QString profile = {});
// Sends what waits now; true when the server took it all (false too once the history closed).
QCoro::Task<bool> agencyUploaded(History &history);

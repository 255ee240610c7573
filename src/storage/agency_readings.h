#pragma once
// The whole agency's readings, from the server, served on the history's thread after the writes
// queued before them (and after this program's rows went to the server). Each throws
// VelarionError when no server is set or it cannot be read.

#include "storage/history.h"
#include "storage/row_origin.h"

#include <QDate>
#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

QCoro::Task<DayTotals> agencyDayTotals(History &history, QDate day, QString profile = {});
QCoro::Task<QList<DayTotals>> agencyDailyTotals(History &history, QDate first, QDate last, QString profile = {});
QCoro::Task<QList<ProfileTotals>> agencyProfileTotals(History &history, QDate day);
// Per machine and profile, by machine then profile.
QCoro::Task<QList<OriginTotals>> agencyOriginTotals(History &history, QDate day);
QCoro::Task<QList<TemplateTotals>> agencyTemplateTotals(History &history, QDate day, QString profile = {});
QCoro::Task<QList<OriginatedAttempt>> agencyAttempts(History &history, QDate first, QDate last, QString profile = {});

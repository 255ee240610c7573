#include "storage/agency_readings.h"

#include "storage/agency_history.h"

QCoro::Task<DayTotals> agencyDayTotals(History &history, QDate day, QString profile)
{
    co_return co_await history.run<DayTotals>(
        [day, profile](HistoryBackend &b) { return agencyServerOf(b).dayTotals(day, profile); }, DayTotals{day});
}

QCoro::Task<QList<DayTotals>> agencyDailyTotals(History &history, QDate first, QDate last, QString profile)
{
    co_return co_await history.run<QList<DayTotals>>(
        [first, last, profile](HistoryBackend &b) { return agencyServerOf(b).dailyTotals(first, last, profile); });
}

QCoro::Task<QList<ProfileTotals>> agencyProfileTotals(History &history, QDate day)
{
    co_return co_await history.run<QList<ProfileTotals>>(
        [day](HistoryBackend &b) { return agencyServerOf(b).profileTotals(day); });
}

QCoro::Task<QList<OriginTotals>> agencyOriginTotals(History &history, QDate day)
{
    co_return co_await history.run<QList<OriginTotals>>(
        [day](HistoryBackend &b) { return agencyServerOf(b).originTotals(day); });
}

QCoro::Task<QList<TemplateTotals>> agencyTemplateTotals(History &history, QDate day, QString profile)
{
    co_return co_await history.run<QList<TemplateTotals>>(
        [day, profile](HistoryBackend &b) { return agencyServerOf(b).templateTotals(day, profile); });
}

QCoro::Task<QList<OriginatedAttempt>> agencyAttempts(History &history, QDate first, QDate last, QString profile)
{
    co_return co_await history.run<QList<OriginatedAttempt>>(
        [first, last, profile](HistoryBackend &b) { return agencyServerOf(b).attempts(first, last, profile); });
}

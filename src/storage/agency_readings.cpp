#include "storage/agency_readings.h"

#include "storage/agency_history.h"

QCoro::Task<DayTotals> agencyDayTotals(History &history, QDate day, QString profile)
{
    // A named function: GCC 12 destroys a closure made inside a co_await expression twice.
    std::function<DayTotals(HistoryBackend &)> read = [day, profile](HistoryBackend &b) { return agencyServerOf(b).dayTotals(day, profile); };
    co_return co_await history.run<DayTotals>(std::move(read), DayTotals{day});
}

QCoro::Task<QList<DayTotals>> agencyDailyTotals(History &history, QDate first, QDate last, QString profile)
{
    // A named function: GCC 12 destroys a closure made inside a co_await expression twice.
    std::function<QList<DayTotals>(HistoryBackend &)> read = [first, last, profile](HistoryBackend &b) { return agencyServerOf(b).dailyTotals(first, last, profile); };
    co_return co_await history.run<QList<DayTotals>>(std::move(read));
}

QCoro::Task<QList<ProfileTotals>> agencyProfileTotals(History &history, QDate day)
{
    // A named function: GCC 12 destroys a closure made inside a co_await expression twice.
    std::function<QList<ProfileTotals>(HistoryBackend &)> read = [day](HistoryBackend &b) { return agencyServerOf(b).profileTotals(day); };
    co_return co_await history.run<QList<ProfileTotals>>(std::move(read));
}

QCoro::Task<QList<OriginTotals>> agencyOriginTotals(History &history, QDate day)
{
    // A named function: GCC 12 destroys a closure made inside a co_await expression twice.
    std::function<QList<OriginTotals>(HistoryBackend &)> read = [day](HistoryBackend &b) { return agencyServerOf(b).originTotals(day); };
    co_return co_await history.run<QList<OriginTotals>>(std::move(read));
}

QCoro::Task<QList<TemplateTotals>> agencyTemplateTotals(History &history, QDate day, QString profile)
{
    // A named function: GCC 12 destroys a closure made inside a co_await expression twice.
    std::function<QList<TemplateTotals>(HistoryBackend &)> read = [day, profile](HistoryBackend &b) { return agencyServerOf(b).templateTotals(day, profile); };
    co_return co_await history.run<QList<TemplateTotals>>(std::move(read));
}

QCoro::Task<QList<OriginatedAttempt>> agencyAttempts(History &history, QDate first, QDate last, QString profile)
{
    // A named function: GCC 12 destroys a closure made inside a co_await expression twice.
    std::function<QList<OriginatedAttempt>(HistoryBackend &)> read = [first, last, profile](HistoryBackend &b) { return agencyServerOf(b).attempts(first, last, profile); };
    co_return co_await history.run<QList<OriginatedAttempt>>(std::move(read));
}

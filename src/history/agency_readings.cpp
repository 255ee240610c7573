/*
 * Reads the whole agency's totals and attempts from the history server. Each reading queues a job
 * on the history's thread that takes the backend's agency server and posts the read there. The
 * read runs on the server's thread after an upload and answers through a future, which is awaited
 * here under an optional bound. No answer in time, or a closed history, becomes one VelarionError;
 * a read that failed on the server becomes another, carrying its message.
 */
#include "history/agency_readings.h"

#include "core/signal_wait.h"
#include "history/agency_history.h"

#include <QFutureWatcher>

namespace {

// The future's answer once it ends, or none: the history closed, or bound passed first.
template<typename T>
QCoro::Task<std::optional<T>> awaitFuture(History &history, QFuture<T> future, ReadingBound bound)
{
    // The watcher is attached to the future before the wait, so its finished signal is the one
    // awaited.
    QFutureWatcher<T> watcher;
    watcher.setFuture(future);
    // Tied to the history: once it is gone the wait never resumes.
    const bool ended = co_await signalOrTimeout(&watcher, &QFutureWatcherBase::finished, bound.wait, &history,
                                                bound.time ? *bound.time : realTime());
    // A future that finished without adding a result counts the same as no answer.
    if (!ended || future.resultCount() == 0)
        co_return std::nullopt;
    co_return future.result();
}

template<typename T>
QCoro::Task<T> readAgency(History &history, std::function<T(ServerHistoryStore &)> read, ReadingBound bound = {})
{
    // (Named functions: GCC 12 destroys a closure made inside a co_await expression twice.)
    std::function<QFuture<ServerAnswer<T>>(HistoryBackend &)> ask = [read](HistoryBackend &b) {
        return agencyServerOf(b).read<T>(read);
    };
    QFuture<ServerAnswer<T>> future = co_await history.run<QFuture<ServerAnswer<T>>>(std::move(ask));
    const std::optional<ServerAnswer<T>> answer = co_await awaitFuture(history, future, bound);
    if (!answer)
        throw VelarionError(QStringLiteral("Сервер истории агентства пока не отвечает: итоги агентства будут, когда он "
                                           "ответит (итоги этой программы — stats без scope=agency)."));
    // The server answered, but its read threw: the message it caught is kept and the failure is
    // marked as a lost connection.
    if (!answer->value)
        throw VelarionError(answer->error, Failure::connectionLost);
    co_return std::move(*answer->value);
}

} // namespace

QCoro::Task<DayTotals> agencyDayTotals(History &history, QDate day, QString profile, ReadingBound bound)
{
    // Only this reading takes a bound from its caller; the others use the default one.
    return readAgency<DayTotals>(history, [day, profile](ServerHistoryStore &s) { return s.dayTotals(day, profile); }, bound);
}

QCoro::Task<QList<DayTotals>> agencyDailyTotals(History &history, QDate first, QDate last, QString profile)
{
    return readAgency<QList<DayTotals>>(
        history, [first, last, profile](ServerHistoryStore &s) { return s.dailyTotals(first, last, profile); });
}

QCoro::Task<QList<ProfileTotals>> agencyProfileTotals(History &history, QDate day)
{
    return readAgency<QList<ProfileTotals>>(history, [day](ServerHistoryStore &s) { return s.profileTotals(day); });
}

QCoro::Task<QList<OriginTotals>> agencyOriginTotals(History &history, QDate day)
{
    return readAgency<QList<OriginTotals>>(history, [day](ServerHistoryStore &s) { return s.originTotals(day); });
}

QCoro::Task<QList<TemplateTotals>> agencyTemplateTotals(History &history, QDate day, QString profile)
{
    return readAgency<QList<TemplateTotals>>(
        history, [day, profile](ServerHistoryStore &s) { return s.templateTotals(day, profile); });
}

QCoro::Task<QList<OriginatedAttempt>> agencyAttempts(History &history, QDate first, QDate last, QString profile)
{
    return readAgency<QList<OriginatedAttempt>>(
        history, [first, last, profile](ServerHistoryStore &s) { return s.attempts(first, last, profile); });
}

QCoro::Task<bool> agencyUploaded(History &history)
{
    std::function<QFuture<bool>(HistoryBackend &)> ask = [](HistoryBackend &b) { return agencyServerOf(b).uploadNow(); };
    const QFuture<bool> future = co_await history.run<QFuture<bool>>(std::move(ask));
    // No answer, for any reason, reads as false.
    co_return (co_await awaitFuture(history, future, {})).value_or(false);
}

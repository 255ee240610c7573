// The agency's shared history: ten copies writing 1,000 attempts each into one PostgreSQL server
// (rows per second, from the first write to the last row on the server), and how late the
// window thread's 10 ms timer runs while the server is slow (a lock holds every insert for a
// second): the writes are queued on the history's thread, so the window should never wait; and
// how many of the rows written during that second are in history.db when it ends: the server
// works on a thread of its own, so the file should have them all.

#include "bench_main.h"
#include "pg_server.h"
#include "history/agency_history.h"
#include "history/history.h"
#include "history/history.h"
#include "temp_program_dir.h"

#include <QApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTimer>

#include <memory>
#include <vector>

namespace {

PgServer &server()
{
    static PgServer s;
    static const bool started = s.ok() && s.start();
    if (!started)
        qFatal("no PostgreSQL server for the benchmark: %s", qPrintable(s.failure() + PgServer::missingReason()));
    return s;
}

// One copy of the program: its folder and its history, writing to the shared server.
struct Copy {
    explicit Copy(int n, HistoryServerStatus &status)
    {
        const MachineIdentity machine{QStringLiteral("bench-%1-%2").arg(n).arg(QDateTime::currentMSecsSinceEpoch()), {}, {}};
        const QString file = dir.file(QStringLiteral("history.db"));
        const HistoryServerAddress address = server().address();
        history = std::make_unique<History>(
            [file, address, machine, &status](LogFn log) {
                return makeHistoryBackend(file, address, machine, QStringLiteral("bench-host"), std::move(log), &status,
                                          realTime());
            },
            [](const QString &, int) {}, realTime());
    }

    // The attempts in history.db now, read through a connection of the benchmark's own.
    int rowsInFile()
    {
        int rows = -1;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench-file"));
            db.setDatabaseName(dir.file(QStringLiteral("history.db")));
            QSqlQuery q(db);
            if (db.open() && q.exec(QStringLiteral("SELECT COUNT(*) FROM attempts")) && q.next())
                rows = q.value(0).toInt();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("bench-file"));
        return rows;
    }

    TempProgramDir dir;
    std::unique_ptr<History> history;
};

AttemptRecord attempt(int i)
{
    return AttemptRecord{QDateTime::currentDateTime(), 1, QStringLiteral("C100200"), QStringLiteral("M%1").arg(i),
                         QStringLiteral("AT0001"), QStringLiteral("A"), Outcome::sent, QString()};
}

void BM_TenWritersIntoOneServer(benchmark::State &state)
{
    constexpr int writers = 10, rowsEach = 1000;
    HistoryServerStatus status;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::unique_ptr<Copy>> copies;
        for (int n = 0; n < writers; ++n)
            copies.push_back(std::make_unique<Copy>(n, status));
        for (auto &c : copies)
            QCoro::waitFor(c->history->flushed());
        state.ResumeTiming();
        for (int i = 0; i < rowsEach; ++i) {
            for (auto &c : copies)
                c->history->recordAttempt(attempt(i));
        }
        for (auto &c : copies) {
            if (!QCoro::waitFor(c->history->agencyUploaded()))
                state.SkipWithError("the server did not take the rows");
        }
        state.PauseTiming();
        copies.clear();
        state.ResumeTiming();
    }
    state.counters["rows_per_s"] = benchmark::Counter(double(writers * rowsEach) * double(state.iterations()),
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TenWritersIntoOneServer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Readings awaited while the writes come in, then every row on the server.
QCoro::Task<> readAndUpload(const std::vector<std::unique_ptr<Copy>> &copies, const int &written, int rowsEach)
{
    while (written < rowsEach)
        co_await copies.front()->history->dayTotals(QDate::currentDate());
    for (const auto &c : copies)
        co_await c->history->agencyUploaded();
}

void BM_WindowThreadWhileServerSlow(benchmark::State &state)
{
    constexpr int rowsEach = 1000;
    HistoryServerStatus status;
    const bool slow = state.range(0) != 0;
    const int writers = int(state.range(1));
    double worstLateMs = 0, totalLateMs = 0;
    int ticks = 0, ticksOver20 = 0, writtenAtRelease = 0, inFileAtRelease = 0;
    for (auto _ : state) {
        std::vector<std::unique_ptr<Copy>> copies;
        for (int n = 0; n < writers; ++n)
            copies.push_back(std::make_unique<Copy>(n, status));
        for (auto &c : copies)
            QCoro::waitFor(c->history->flushed());
        PgSession lock(server().address());
        if (slow)
            lock.lockAttempts();  // every insert held, as a busy server would

        // The window thread: a 10 ms tick measuring its own lateness, the writes coming in bursts
        // of one row per copy every millisecond, a reading awaited now and then.
        QElapsedTimer clock;
        clock.start();
        qint64 lastTick = 0;
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            const double late = std::max<qint64>(0, now - lastTick - 10);
            worstLateMs = std::max(worstLateMs, late);
            totalLateMs += late;
            ++ticks;
            ticksOver20 += late > 20;
            lastTick = now;
        });
        tick.start(10);
        int written = 0;
        QTimer writes;
        QObject::connect(&writes, &QTimer::timeout, [&] {
            for (auto &c : copies)
                c->history->recordAttempt(attempt(written));
            if (++written == rowsEach)
                writes.stop();
        });
        writes.start(1);
        // The server catches up; first, how many of the rows written meanwhile the file has.
        QTimer::singleShot(1000, [&] {
            writtenAtRelease = written;
            inFileAtRelease = copies.front()->rowsInFile();
            if (slow)
                lock.release();
        });
        QCoro::waitFor(readAndUpload(copies, written, rowsEach));
        tick.stop();
    }
    state.counters["window_worst_late_ms"] = worstLateMs;
    state.counters["window_mean_late_ms"] = ticks ? totalLateMs / ticks : 0;
    state.counters["ticks_over_20ms"] = ticksOver20;
    state.counters["ticks"] = ticks;
    state.counters["rows_written_in_1s"] = writtenAtRelease;
    state.counters["rows_in_file_after_1s"] = inFileAtRelease;
}
// First argument 0: the server answers at once; 1: it holds every insert for a second. Second:
// the copies writing (each with its history's thread), all in this one process.
BENCHMARK(BM_WindowThreadWhileServerSlow)
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 10})
    ->Args({1, 10})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

} // namespace

VELARION_BENCHMARK_MAIN(QApplication)

// The history at an agency's scale: a year of ten profiles making 300 attempts a day each
// (1.1 million attempts), made once with the program's own schema and kept in the build folder.
// Start and close of the history, the statistics window's readings, a day's stats, the CSV
// export of a month and of a year, and how late a 10 ms timer of the window's thread gets while
// a year is exported.

#include "history/history.h"
#include "history/history_export.h"
#include "history/history_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSaveFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <QVariant>
#include <qcoro/qcorotask.h>
#include "bench_main.h"

#include <benchmark/benchmark.h>

namespace {

constexpr int profiles = 10;
constexpr int attemptsPerProfileAndDay = 300;
constexpr int days = 365;
const QDate lastDay{2026, 12, 13};
const QDate firstDay = lastDay.addDays(1 - days);

void noLog(const QString &, int) {}

QString dataDir()
{
    const QString dir = QStringLiteral(HISTORY_BENCH_DATA);
    QDir().mkpath(dir);
    return dir + u'/';
}

QString profileId(int p)
{
    return QStringLiteral("C1002%1").arg(p, 2, 10, QLatin1Char('0'));
}

// The outcomes in the proportions a run meets them.
const QString outcomes[] = {Outcome::sent,    Outcome::sent,    Outcome::sent,          Outcome::sent,
                            Outcome::sent,    Outcome::refused, Outcome::manDailyLimit, Outcome::alreadySent,
                            Outcome::failed,  Outcome::quotaA};

void insertYear(QSqlDatabase &db)
{
    QSqlQuery attempt(db);
    attempt.prepare(QStringLiteral("INSERT INTO attempts (at, run, profile, man, template, category, outcome, "
                                   "detail) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
    QSqlQuery run(db);
    run.prepare(QStringLiteral("INSERT INTO runs (id, profile, started, ended, sent, notSent, failed, endReason, "
                               "pausedSeconds) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 0)"));
    qint64 runId = 0;
    int n = 0;
    for (QDate day = firstDay; day <= lastDay; day = day.addDays(1)) {
        db.transaction();
        for (int p = 0; p < profiles; ++p) {
            ++runId;
            const QDateTime started(day, QTime(9, 0));
            run.addBindValue(runId);
            run.addBindValue(profileId(p));
            run.addBindValue(HistoryStore::timeText(started));
            run.addBindValue(HistoryStore::timeText(started.addSecs(attemptsPerProfileAndDay * 90)));
            run.addBindValue(attemptsPerProfileAndDay / 2);
            run.addBindValue(attemptsPerProfileAndDay / 3);
            run.addBindValue(attemptsPerProfileAndDay / 10);
            run.addBindValue(RunEnd::quotas);
            if (!run.exec())
                qFatal("run: %s", qPrintable(run.lastError().text()));
            for (int i = 0; i < attemptsPerProfileAndDay; ++i, ++n) {
                const QString outcome = outcomes[n % 10];
                attempt.addBindValue(HistoryStore::timeText(started.addSecs(i * 90 + p)));
                attempt.addBindValue(runId);
                attempt.addBindValue(profileId(p));
                attempt.addBindValue(QStringLiteral("M%1").arg(100000 + (n * 7919) % 400000));
                attempt.addBindValue(QStringLiteral("AT%1").arg(1 + n % 20, 4, 10, QLatin1Char('0')));
                attempt.addBindValue(n % 2 ? QStringLiteral("A") : QStringLiteral("B"));
                attempt.addBindValue(outcome);
                attempt.addBindValue(outcome == Outcome::failed ? QStringLiteral("/lady/send.php failed: timed out")
                                                                : QString());
                if (!attempt.exec())
                    qFatal("attempt: %s", qPrintable(attempt.lastError().text()));
            }
        }
        if (!db.commit())
            qFatal("commit: %s", qPrintable(db.lastError().text()));
    }
}

// Writes a year into file through the program's schema; rows in bulk, one transaction a day.
void generateYear(const QString &file)
{
    { HistoryStore schema(file, noLog); }  // the tables and indexes as the program makes them
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("generate"));
        db.setDatabaseName(file);
        if (!db.open())
            qFatal("cannot open %s", qPrintable(file));
        insertYear(db);
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("generate"));
    { HistoryStore closing(file, noLog); }  // left as the program leaves it at a clean close
}

// The year's file, made at the first use.
QString yearFile()
{
    const QString file = dataDir() + QStringLiteral("history-year.db");
    if (!QFile::exists(file)) {
        const QString making = dataDir() + QStringLiteral("history-year.making.db");
        QFile::remove(making);
        generateYear(making);
        QFile::rename(making, file);
    }
    return file;
}

// The year's file, or an empty history beside it.
QString historyFile(bool year)
{
    if (year)
        return yearFile();
    const QString file = dataDir() + QStringLiteral("history-empty.db");
    { HistoryStore make(file, noLog); }
    return file;
}

void BM_OpenClose(benchmark::State &state)
{
    const QString file = historyFile(state.range(0) != 0);
    { HistoryStore leftAsTheProgramLeavesIt(file, noLog); }  // a file of an older version is checked once
    for (auto _ : state) {
        HistoryStore store(file, noLog);
        benchmark::DoNotOptimize(store.file());
    }
    state.SetLabel(state.range(0) ? "a year" : "empty");
}

// What the statistics window reads when it shows: the profiles' day, 14 days, the templates, the
// day's attempts, the last run.
void BM_StatisticsReadings(benchmark::State &state)
{
    HistoryStore store(yearFile(), noLog);
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.profileTotals(lastDay));
        benchmark::DoNotOptimize(store.dailyTotals(lastDay.addDays(-13), lastDay));
        benchmark::DoNotOptimize(store.templateTotals(lastDay));
        benchmark::DoNotOptimize(store.attempts(lastDay, lastDay));
        benchmark::DoNotOptimize(store.lastRun());
    }
}

void BM_DayStats(benchmark::State &state)
{
    HistoryStore store(yearFile(), noLog);
    for (auto _ : state)
        benchmark::DoNotOptimize(store.dayTotals(lastDay));
}

// The export as the statistics window wrote it at first: every attempt of the range read at once,
// then written as CSV into a file saved whole.
qint64 exportRangeAtOnce(HistoryBackend &store, QDate first, const QString &file)
{
    const QList<AttemptRecord> rows = store.attempts(first, lastDay);
    QSaveFile out(file);
    out.open(QIODevice::WriteOnly);
    out.write(attemptsCsv(rows));
    out.commit();
    return rows.size();
}

// The export as the statistics window writes it now: a day at a time into a file saved whole.
qint64 exportRangeByDay(HistoryBackend &store, QDate first, const QString &file)
{
    CsvExportFile out(file);
    out.open();
    qint64 rows = 0;
    for (QDate day = first; day <= lastDay; day = day.addDays(1)) {
        const QList<AttemptRecord> batch = store.attempts(day, day);
        out.write(batch);
        rows += batch.size();
    }
    out.commit();
    return rows;
}

// 0: read at once, 1: a day at a time.
void BM_Export(benchmark::State &state)
{
    HistoryStore store(yearFile(), noLog);
    const QDate first = lastDay.addDays(1 - int(state.range(0)));
    const bool byDay = state.range(1) != 0;
    const QString file = dataDir() + QStringLiteral("export.csv");
    qint64 rows = 0;
    for (auto _ : state)
        rows += byDay ? exportRangeByDay(store, first, file) : exportRangeAtOnce(store, first, file);
    state.counters["rows/s"] = benchmark::Counter(double(rows), benchmark::Counter::kIsRate);
    state.SetLabel(std::string(state.range(0) == 30 ? "a month" : "a year") + (byDay ? ", by day" : ", at once"));
}

// The window's thread ticks every 10 ms and notes how late each tick comes while a year is
// exported: 0 exports at once on the window's thread itself, 1 as the statistics window does it
// now, a day per job on the history's thread.
QCoro::Task<qint64> exportOffThread(History &history, QString file)
{
    co_await history.exportAttempts(file, AttemptsExport{firstDay, lastDay}, std::make_shared<ExportProgress>());
    co_return 0;
}

void BM_WindowLatenessDuringYearExport(benchmark::State &state)
{
    const bool offThread = state.range(0) != 0;
    const QString file = dataDir() + QStringLiteral("export.csv");
    qint64 worst = 0;
    for (auto _ : state) {
        QTimer tick;
        tick.setInterval(10);
        QElapsedTimer since;
        qint64 latest = 0;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            latest = std::max(latest, since.restart() - 10);
        });
        tick.start();
        since.start();
        if (offThread) {
            History history(History::sqliteFile(yearFile()), noLog, realTime());
            QCoro::waitFor(exportOffThread(history, file));
            QCoro::waitFor(history.close(std::chrono::seconds(60)));
        } else {
            HistoryStore store(yearFile(), noLog);
            exportRangeAtOnce(store, firstDay, file);
            QCoreApplication::processEvents();  // the tick that was due all along
        }
        worst = std::max(worst, latest);
    }
    state.counters["worst_tick_late_ms"] = double(worst);
    state.SetLabel(offThread ? "history thread" : "window thread");
}

} // namespace

BENCHMARK(BM_OpenClose)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatisticsReadings)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DayStats)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Export)->Args({30, 0})->Args({30, 1})->Args({days, 0})->Args({days, 1})->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_WindowLatenessDuringYearExport)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

VELARION_BENCHMARK_MAIN(QCoreApplication)

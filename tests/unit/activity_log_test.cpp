/*
 * Tests the day-file log against a clock the fixture controls: each line goes to the file named
 * after the day of its clock reading, encoded with toAnsi and ended with CRLF. Old files are
 * removed by age and each removal is logged in today's file, and a plain file in the folder's
 * place makes appending throw. The fixture owns a fresh program folder and a `now` that the log's
 * clock lambda reads on every call, so a test moves time by assigning `now` before a call.
 */
#include "core/codepage.h"
#include "engine/report_sink.h"
#include "fake_view.h"
#include "storage/activity_log.h"
#include "temp_program_dir.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

struct LogFixture : ::testing::Test {
    TempProgramDir dir;
    // 15.03.2024 10:00 makes 15.03.2024.log "today" for deleteOldLogs, and puts midnight seven
    // days ago at 08.03.2024 00:00.
    QDateTime now{QDate(2024, 3, 15), QTime(10, 0, 0)};
    // Members are built in declaration order, so `dir` exists before its path is used here; the
    // lambda reads `now` lazily, at each call.
    ActivityLog log{dir.path() + QStringLiteral("logs/"), [this] { return now; }};

    QByteArray read(const QString &name)
    {
        QFile f(log.folder() + name);
        // The open result is not checked: a missing file reads as an empty array, so the
        // comparison fails instead of crashing.
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }
    void makeFile(const QString &name, const QDateTime &written)
    {
        QDir().mkpath(log.folder());
        QFile f(log.folder() + name);
        f.open(QIODevice::WriteOnly);
        f.write("x");
        // The buffered byte is written before the time is set, so a write at close cannot move the
        // modification time back to the present.
        f.flush();
        f.setFileTime(written, QFileDevice::FileModificationTime);
    }
};

TEST_F(LogFixture, LinesGoToTheFileOfTheirDayInAnsiWithCrLf)
{
    // 23:59:59 and then 00:00:00 straddle midnight, so the two lines must land in two files.
    now = QDateTime(QDate(2024, 3, 15), QTime(23, 59, 59));
    log.appendLogFile(QStringLiteral("до полуночи"));
    now = QDateTime(QDate(2024, 3, 16), QTime(0, 0, 0));
    log.appendLogFile(QStringLiteral("after"));
    EXPECT_EQ(read(QStringLiteral("15.03.2024.log")), toAnsi(QStringLiteral("до полуночи")) + "\r\n");
    EXPECT_EQ(read(QStringLiteral("16.03.2024.log")), QByteArray("after\r\n"));
    // Every part is padded to two digits: 5 March at 7:08:09 gives "05.03.2024 07:08:09".
    EXPECT_EQ(ActivityLog::timeStamp(QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9))), QStringLiteral("05.03.2024 07:08:09"));
}

// The clock moves on between two readings: the line's stamp and its file come from one.
TEST_F(LogFixture, AReportedLineStampedBeforeMidnightGoesToThatDaysFile)
{
    FakeView view;
    now = QDateTime(QDate(2024, 3, 15), QTime(23, 59, 59));
    // Each reading returns the current time and then moves one second on: 23:59:59 first, then
    // 00:00:00 of the 16th. A sink that read once for the stamp and again for the file would put
    // the line in 16.03.2024.log.
    ReportSink sink(view, log, [this] {
        const QDateTime reading = now;
        now = now.addSecs(1);
        return reading;
    });
    sink.writeLog(QStringLiteral("last"), 1);
    EXPECT_TRUE(read(QStringLiteral("15.03.2024.log")).startsWith("15.03.2024 23:59:59 ("));
    EXPECT_FALSE(QFile::exists(log.folder() + QStringLiteral("16.03.2024.log")));
}

TEST_F(LogFixture, DeletesFilesOlderThanMidnightSevenDaysAgo)
{
    // 07.03 at 23:59 is one minute before the cutoff, so it goes; 08.03 at 00:00 is the cutoff
    // itself and stays.
    makeFile(QStringLiteral("07.03.2024.log"), QDateTime(QDate(2024, 3, 7), QTime(23, 59)));
    makeFile(QStringLiteral("08.03.2024.log"), QDateTime(QDate(2024, 3, 8), QTime(0, 0)));
    // The name does not match the log pattern, yet its age alone gets it deleted.
    makeFile(QStringLiteral("notes.txt"), QDateTime(QDate(2024, 1, 1), QTime(12, 0)));
    log.deleteOldLogs();
    EXPECT_FALSE(QFile::exists(log.folder() + QStringLiteral("07.03.2024.log")));
    EXPECT_FALSE(QFile::exists(log.folder() + QStringLiteral("notes.txt")));
    EXPECT_TRUE(QFile::exists(log.folder() + QStringLiteral("08.03.2024.log")));
    const QString today = fromAnsi(read(QStringLiteral("15.03.2024.log")));
    EXPECT_EQ(today.count(QStringLiteral(" удаляем старый лог: ")), 2);
    EXPECT_TRUE(today.contains(QDir::toNativeSeparators(log.folder() + QStringLiteral("notes.txt"))));
}

TEST_F(LogFixture, UnwritableFolderRaises)
{
    // The log folder cannot be created while a file holds its name.
    QFile blocker(dir.path() + QStringLiteral("logs"));
    blocker.open(QIODevice::WriteOnly);  // a file where the folder should be
    blocker.close();
    EXPECT_ANY_THROW(log.appendLogFile(QStringLiteral("line")));
}

} // namespace

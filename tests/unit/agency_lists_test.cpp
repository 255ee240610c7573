// The copy of the agency's block list in the program folder: what is saved reads back whole,
// and a missing, damaged or foreign file reads as an empty list (with why), never a crash.

#include "history/agency_lists.h"
#include "temp_program_dir.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

// ASSERT_TRUE here ends only this helper, not the test. The file closes when `file` goes out of
// scope.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

TEST(AgencyBlocksCopy, WhatIsSavedReadsBackWhole)
{
    TempProgramDir dir;
    const QString path = dir.file(QStringLiteral("agency-blocks.json"));
    // The time is in UTC so that it compares equal after the round trip.
    const QDateTime saved(QDate(2026, 12, 14), QTime(9, 12), Qt::UTC);
    // The first name holds quotes, a tab and a newline that the file must keep intact. The second
    // block has a null time, which must read back as null.
    const QList<AgencyBlock> blocks{
        {QStringLiteral("M1001"), QStringLiteral("Стол «3»\t\"x\"\n"), QStringLiteral("C100201"), saved.addDays(-1)},
        {QStringLiteral("M1002"), QStringLiteral("vm"), QStringLiteral("C100200"), QDateTime()}};
    // An empty string means the save worked; otherwise it holds the reason.
    EXPECT_EQ(saveAgencyBlocks(path, blocks, saved), QString());
    const AgencyBlocksReading read = readAgencyBlocks(path);
    EXPECT_EQ(read.blocks, blocks);
    EXPECT_EQ(read.copySaved, saved);
    EXPECT_TRUE(read.problem.isEmpty());
    EXPECT_FALSE(read.fromServer);
}

TEST(AgencyBlocksCopy, AMissingOrDamagedCopyReadsAsEmpty)
{
    struct Case {
        const char *name;
        QByteArray bytes;  // empty: no file
        bool problem;
        int blocks;
    };
    // A missing file is an empty list with no problem reported. Any file that is present but
    // unusable gives a problem. Of the four entries in the last case, only {"man":"M1"} counts;
    // the rest are dropped without a problem being reported.
    const Case cases[] = {
        {"missing", {}, false, 0},
        {"empty", QByteArray(" "), true, 0},
        {"not json", QByteArray("M1001\tvm\n"), true, 0},
        {"cut off", QByteArray(R"({"version":1,"blocks":[{"man":"M1001")"), true, 0},
        {"another version", QByteArray(R"({"version":2,"blocks":[]})"), true, 0},
        {"an array", QByteArray(R"([1,2,3])"), true, 0},
        {"entries without a man", QByteArray(R"({"version":1,"blocks":[7,{"man":""},{"man":"M1"},{"man":["x"]}]})"), false, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder, so no file carries over from the case before.
        TempProgramDir dir;
        const QString path = dir.file(QStringLiteral("agency-blocks.json"));
        // Empty bytes mean no file at all, which is why the "empty" case writes a single space.
        if (!c.bytes.isEmpty())
            writeBytes(path, c.bytes);
        const AgencyBlocksReading read = readAgencyBlocks(path);
        EXPECT_EQ(read.problem.isEmpty(), !c.problem) << read.problem.toStdString();
        EXPECT_EQ(read.blocks.size(), c.blocks);
    }
}

TEST(AgencyBlocksCopy, ACopyThatCannotBeSavedSaysWhyAndLeavesTheOldOne)
{
    TempProgramDir dir;
    const QString path = dir.file(QStringLiteral("agency-blocks.json"));
    const QDateTime saved = QDateTime::currentDateTimeUtc();
    ASSERT_EQ(saveAgencyBlocks(path, {{QStringLiteral("M1001"), QStringLiteral("vm"), QStringLiteral("C100200"), {}}}, saved),
              QString());
    // The save goes to a folder that does not exist, so it must return a non-empty reason.
    EXPECT_FALSE(saveAgencyBlocks(dir.file(QStringLiteral("no-such-folder/agency-blocks.json")), {}, saved).isEmpty());
    // The copy saved first, at the other path, still reads with its one block.
    EXPECT_EQ(readAgencyBlocks(path).blocks.size(), 1);
}

} // namespace

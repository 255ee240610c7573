// The install's journal: an install stopped between two moves, as by a kill or a power cut, is
// finished or undone at the next start; and the names an update may not write.

#include "fake_view.h"
#include "full_disk.h"
#include "temp_program_dir.h"
#include "test_files.h"
#include "core/platform.h"
#include "engine/velarion.h"
#include "update/update_install.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

const QByteArray oldProgram = "#!/bin/sh\necho old\n";
const QByteArray newProgram = "#!/bin/sh\necho new\n";

QString sha256(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A program folder with an old executable and data file, and an update of both plus a new file
// staged in updates/.
struct StagedUpdate {
    StagedUpdate()
    {
        writeFile(dir.file(QStringLiteral("velarion")), oldProgram);
        QFile::setPermissions(dir.file(QStringLiteral("velarion")),
                              QFile::permissions(dir.file(QStringLiteral("velarion"))) | QFile::ExeOwner);
        writeFile(dir.file(QStringLiteral("a.dat")), "a1");
        QDir().mkpath(staging());
        stage(QStringLiteral("velarion"), newProgram);
        stage(QStringLiteral("a.dat"), "a2");
        stage(QStringLiteral("n.dat"), "n2");
    }
    QString staging() const { return dir.file(QStringLiteral("updates/")); }
    void stage(const QString &name, const QByteArray &bytes)
    {
        writeFile(staging() + name, bytes);
        files << UpdateFile{QStringLiteral("https://u/") + name, QString(), sha256(bytes)};
    }
    // Runs the install and stops it before move number stopAt (0-based), as a kill would.
    bool installStoppedAt(int stopAt)
    {
        int moves = 0;
        return installUpdate([this](const QString &m, int) { log << m; }, dir.path(), files, staging(),
                             [&moves, stopAt] { return moves++ != stopAt; });
    }
    bool allOld() const
    {
        return readFile(dir.file(QStringLiteral("velarion"))) == oldProgram
            && readFile(dir.file(QStringLiteral("a.dat"))) == "a1" && !QFileInfo::exists(dir.file(QStringLiteral("n.dat")));
    }
    // Each file of the folder as a kill may leave it: its old or its new version, never missing
    // or cut short, unless it is new to the folder.
    bool eachFileWhole() const
    {
        const QByteArray exe = readFile(dir.file(QStringLiteral("velarion")));
        const QByteArray a = readFile(dir.file(QStringLiteral("a.dat")));
        const QString n = dir.file(QStringLiteral("n.dat"));
        return (exe == oldProgram || exe == newProgram) && (a == "a1" || a == "a2")
            && (!QFileInfo::exists(n) || readFile(n) == "n2");
    }
    // What the executable says when it is started: "old" or "new", empty when it cannot start.
    QByteArray runExecutable() const
    {
        QProcess process;
        process.start(dir.file(QStringLiteral("velarion")), QStringList());
        if (!process.waitForFinished() || process.exitCode() != 0)
            return {};
        return process.readAllStandardOutput().trimmed();
    }
    bool allNew() const
    {
        return readFile(dir.file(QStringLiteral("velarion"))) == newProgram
            && readFile(dir.file(QStringLiteral("a.dat"))) == "a2" && readFile(dir.file(QStringLiteral("n.dat"))) == "n2"
            && readFile(dir.file(QStringLiteral("backup/velarion"))) == oldProgram
            && readFile(dir.file(QStringLiteral("backup/a.dat"))) == "a1";
    }
    // The next start of the program: its start-up finds what the install left.
    QStringList start()
    {
        FakeView view;
        VirtualTime time;
        Velarion app(view, dir.options(), systemClock(), time);
        EXPECT_TRUE(app.start());
        return view.logMessages();
    }

    TempProgramDir dir;
    filesArr files;
    QStringList log;
};

constexpr int movesOfTheUpdate = 5;  // two old copies kept, three new ones in

const QString finished = QStringLiteral("прерванное обновление завершено: установлены новые файлы");
const QString undone = QStringLiteral("прерванное обновление отменено: восстановлены прежние файлы");

class InstallStopped : public ::testing::TestWithParam<int> {};

TEST_P(InstallStopped, NextStartFinishesIt)
{
    StagedUpdate u;
    EXPECT_FALSE(u.installStoppedAt(GetParam()));
    // A new executable is never in place without its execute permission.
    if (readFile(u.dir.file(QStringLiteral("velarion"))) == newProgram) {
        EXPECT_TRUE(QFileInfo(u.dir.file(QStringLiteral("velarion"))).isExecutable());
    }
    EXPECT_TRUE(u.start().contains(finished));
    EXPECT_TRUE(u.allNew());
    EXPECT_TRUE(QFileInfo(u.dir.file(QStringLiteral("velarion"))).isExecutable());
    EXPECT_FALSE(QFileInfo::exists(u.staging()));
}

// The program can always be started to finish the install: a kill never leaves its executable
// or any other file missing or mixed.
TEST_P(InstallStopped, EveryFileStaysWholeAndTheProgramStartable)
{
    StagedUpdate u;
    EXPECT_FALSE(u.installStoppedAt(GetParam()));
    EXPECT_TRUE(u.eachFileWhole());
    const QByteArray says = u.runExecutable();
    EXPECT_TRUE(says == "old" || says == "new") << says.toStdString();
    u.start();
    EXPECT_TRUE(u.allNew());
    EXPECT_EQ(u.runExecutable(), QByteArray("new"));
}

TEST_P(InstallStopped, NextStartUndoesItWhenANewCopyIsDamaged)
{
    StagedUpdate u;
    EXPECT_FALSE(u.installStoppedAt(GetParam()));
    writeFile(u.staging() + QStringLiteral("n.dat"), "damaged");  // n.dat moves in last
    EXPECT_TRUE(u.start().contains(undone));
    EXPECT_TRUE(u.allOld());
    EXPECT_TRUE(QFileInfo(u.dir.file(QStringLiteral("velarion"))).isExecutable());
    EXPECT_FALSE(QFileInfo::exists(u.staging()));
}

TEST_P(InstallStopped, NextStartUndoesItWhenANewCopyIsMissing)
{
    StagedUpdate u;
    EXPECT_FALSE(u.installStoppedAt(GetParam()));
    QFile::remove(u.staging() + QStringLiteral("n.dat"));
    EXPECT_TRUE(u.start().contains(undone));
    EXPECT_TRUE(u.allOld());
}

INSTANTIATE_TEST_SUITE_P(EveryMove, InstallStopped, ::testing::Range(0, movesOfTheUpdate));

TEST(InstallJournal, ACompleteInstallLeavesNoJournal)
{
    StagedUpdate u;
    EXPECT_TRUE(u.installStoppedAt(movesOfTheUpdate));
    EXPECT_TRUE(u.allNew());
    EXPECT_FALSE(QFileInfo::exists(u.staging() + QStringLiteral("install.journal")));
    const QStringList log = u.start();
    EXPECT_FALSE(log.contains(finished));
    EXPECT_FALSE(log.contains(undone));
    EXPECT_TRUE(u.allNew());
}

TEST(InstallJournal, AStartWithoutAJournalTouchesNothing)
{
    StagedUpdate u;  // staged, never installed
    u.start();
    EXPECT_TRUE(u.allOld());
    EXPECT_EQ(readFile(u.staging() + QStringLiteral("a.dat")), QByteArray("a2"));
}

TEST(InstallJournal, ADamagedJournalIsRemovedAndNothingMoves)
{
    StagedUpdate u;
    writeFile(u.staging() + QStringLiteral("install.journal"), "rubbish\n");
    EXPECT_TRUE(u.start().contains(
        QStringLiteral("журнал прерванного обновления не прочитан и удалён, файлы программы не тронуты")));
    EXPECT_TRUE(u.allOld());
    EXPECT_FALSE(QFileInfo::exists(u.staging() + QStringLiteral("install.journal")));
}

// An install cut short by an earlier copy of the program, which moved every old copy aside before
// moving any new one in, is still finished or undone at the next start.
TEST(InstallJournal, AnInstallCutShortInTheEarlierOrderIsSettled)
{
    for (const bool damaged : {false, true}) {
        StagedUpdate u;
        EXPECT_FALSE(u.installStoppedAt(0));  // the journal written, nothing moved yet
        for (const QString &name : {QStringLiteral("velarion"), QStringLiteral("a.dat")})
            ASSERT_TRUE(QFile::rename(u.dir.file(name), u.dir.file(QStringLiteral("backup/") + name)));
        ASSERT_TRUE(QFile::rename(u.staging() + QStringLiteral("velarion"), u.dir.file(QStringLiteral("velarion"))));
        if (damaged)
            writeFile(u.staging() + QStringLiteral("n.dat"), "damaged");
        EXPECT_TRUE(u.start().contains(damaged ? undone : finished)) << damaged;
        EXPECT_TRUE(damaged ? u.allOld() : u.allNew()) << damaged;
        EXPECT_TRUE(QFileInfo(u.dir.file(QStringLiteral("velarion"))).isExecutable()) << damaged;
    }
}

#ifdef Q_OS_LINUX
// Where the old copy cannot be linked (here: another volume), it is copied, and appears under its
// name only whole, with its permissions.
TEST(KeptCopy, IsACopyWhereNoLinkCanBeMade)
{
    SmallTmpfs volume("64k");
    if (!volume.isMounted())
        GTEST_SKIP() << "cannot mount a small file system: " << volume.whyNotMounted().toStdString();
    TempProgramDir dir;
    const QString from = volume.path() + QStringLiteral("velarion");
    writeFile(from, oldProgram);
    QFile::setPermissions(from, QFile::permissions(from) | QFile::ExeOwner);
    const QString to = dir.file(QStringLiteral("velarion"));
    ASSERT_TRUE(linkOrCopyFile(from, to));
    EXPECT_EQ(readFile(to), oldProgram);
    EXPECT_TRUE(QFileInfo(to).isExecutable());
    EXPECT_FALSE(QFileInfo::exists(to + QStringLiteral(".part")));
    EXPECT_FALSE(linkOrCopyFile(from, to));  // never over a file that is there
}
#endif

struct NameCase {
    const char *name;
    bool safe;
};

class UpdateNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(UpdateNames, TheProgramsOwnNamesAndFoldersAreRefused)
{
    TempProgramDir dir;
    QDir().mkpath(dir.file(QStringLiteral("docs")));
    const QString name = QString::fromUtf8(GetParam().name);
    EXPECT_EQ(isSafeUpdateName(name, dir.path(), dir.file(QStringLiteral("velarion"))), GetParam().safe);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateNames,
    ::testing::Values(NameCase{"velarion", true}, NameCase{"a.dat", true}, NameCase{"docs.txt", true},
                      NameCase{"velarion.exe", true}, NameCase{"logs", false}, NameCase{"LOGS", false},
                      NameCase{"tpl", false}, NameCase{"updates", false}, NameCase{"backup", false},
                      NameCase{"history.db", false}, NameCase{"history.db-journal", false},
                      NameCase{"history.db-wal", false}, NameCase{"history.db-shm", false},
                      NameCase{"velarion.ini", false}, NameCase{"Velarion.INI", false},
                      NameCase{"velarion.ini.saving-a1B2c3", false}, NameCase{"velarion.lock", false},
                      NameCase{"captcha.png", false}, NameCase{"captcha-C100201.png", false},
                      NameCase{"chk.tmp", false}, NameCase{"install.journal", false},
                      NameCase{"docs", false}, NameCase{"..", false}),
    [](const auto &info) {
        std::string n;
        for (const char c : std::string(info.param.name))
            n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return n + (info.param.safe ? "_safe" : "_refused");
    });

TEST(UpdateInstall, AFailedReplacementPutsEveryFileBack)
{
    TempProgramDir dir;
    const QString staging = dir.file(QStringLiteral("updates/"));
    QDir().mkpath(staging);
    writeFile(dir.file(QStringLiteral("a.dat")), "a1");
    writeFile(dir.file(QStringLiteral("b.dat")), "b1");
    writeFile(staging + QStringLiteral("a.dat"), "a2");  // b.dat's new copy is missing
    const filesArr files = {UpdateFile{QStringLiteral("https://u/a.dat"), {}, {}},
                            UpdateFile{QStringLiteral("https://u/new.dat"), {}, {}},
                            UpdateFile{QStringLiteral("https://u/b.dat"), {}, {}}};
    writeFile(staging + QStringLiteral("new.dat"), "n2");
    QStringList log;
    EXPECT_FALSE(installUpdate([&log](const QString &m, int) { log << m; }, dir.path(), files, staging));
    EXPECT_EQ(readFile(dir.file(QStringLiteral("a.dat"))), QByteArray("a1"));
    EXPECT_EQ(readFile(dir.file(QStringLiteral("b.dat"))), QByteArray("b1"));
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("new.dat"))));
    EXPECT_EQ(log.last(), QStringLiteral("обновление не установлено: не удалось заменить файл b.dat, прежние файлы "
                                         "восстановлены"));
}

TEST(UpdateInstall, AllInPlaceWithTheOldCopiesInBackup)
{
    TempProgramDir dir;
    const QString staging = dir.file(QStringLiteral("updates/"));
    QDir().mkpath(staging);
    writeFile(dir.file(QStringLiteral("a.dat")), "a1");
    writeFile(staging + QStringLiteral("a.dat"), "a2");
    writeFile(staging + QStringLiteral("n.dat"), "n2");
    const filesArr files = {UpdateFile{QStringLiteral("https://u/a.dat"), {}, {}},
                            UpdateFile{QStringLiteral("https://u/n.dat"), {}, {}}};
    QStringList log;
    EXPECT_TRUE(installUpdate([&log](const QString &m, int) { log << m; }, dir.path(), files, staging));
    EXPECT_EQ(readFile(dir.file(QStringLiteral("a.dat"))), QByteArray("a2"));
    EXPECT_EQ(readFile(dir.file(QStringLiteral("n.dat"))), QByteArray("n2"));
    EXPECT_EQ(readFile(dir.file(QStringLiteral("backup/a.dat"))), QByteArray("a1"));
    EXPECT_EQ(log, QStringList{QStringLiteral("backup file a.dat")});
}

} // namespace

// The CSV file of attempts where the operator chose to save it: a folder that is not there, one
// that may not be written and a full disk each fail as what they are, with the system's reason,
// and leave no file behind.

#include "engine/operator_errors.h"
#include "full_disk.h"
#include "history/history_export.h"

#include <QDir>
#include <QSet>
#include <QTemporaryDir>
#include <functional>
#include <iostream>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <unistd.h>

namespace {

// A folder this process may not write to: without the right to it, or as root (whom no
// permission stops) a file system mounted read-only. Empty when neither can be made here.
struct ClosedFolder {
    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/vl-closed-XXXXXX")};
    std::unique_ptr<SmallTmpfs> mounted;
    QString path;

    ClosedFolder()
    {
        if (geteuid() != 0) {
            QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner);
            path = dir.path() + u'/';
            return;
        }
        mounted = std::make_unique<SmallTmpfs>();
        if (mounted->isMounted()
            && ::mount(nullptr, QFile::encodeName(mounted->path()).constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0)
            path = mounted->path();
    }
    ~ClosedFolder() { QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); }
};

struct ExportCase {
    const char *name;
    std::function<QString()> folder;  // empty: cannot be made on this machine
    Failure kind;
};

// Writes a file of one attempt into folder; the failure it ended with, if any.
std::optional<VelarionError> exportInto(const QString &folder)
{
    CsvExportFile file(folder + QStringLiteral("attempts.csv"));
    try {
        file.open();
        file.write({AttemptRecord{QDateTime::currentDateTime(), 1, QStringLiteral("C100200"), QStringLiteral("M1001"),
                                  QStringLiteral("AT0001"), QStringLiteral("A"), QStringLiteral("sent"), QString()}});
        file.commit();
    } catch (const VelarionError &e) {
        return e;
    }
    return std::nullopt;
}

TEST(CsvExportFailure, AMissingFolderAClosedOneAndAFullDiskEachFailAsWhatTheyAre)
{
    QTemporaryDir base;
    ClosedFolder closed;
    SmallTmpfs full;
    if (full.isMounted())
        full.fill();
    const ExportCase cases[] = {
        {"missing folder", [&] { return base.path() + QStringLiteral("/no-such-folder/"); }, Failure::folderMissing},
        {"closed folder", [&] { return closed.path; }, Failure::accessDenied},
        {"full disk", [&] { return full.isMounted() ? full.path() : QString(); }, Failure::diskFull},
    };
    QSet<QString> messages;
    int made = 0;
    for (const ExportCase &c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = c.folder();
        if (folder.isEmpty()) {
            std::cout << "[ SKIPPED  ] cannot make a " << c.name << " here (no right to mount)\n";
            continue;
        }
        ++made;
        const std::optional<VelarionError> failure = exportInto(folder);
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->kind(), c.kind) << failure->message().toStdString();
        // The system's own reason travels with it, for the log.
        EXPECT_TRUE(failure->message().contains(QStringLiteral("attempts.csv: "))) << failure->message().toStdString();
        EXPECT_FALSE(failure->message().endsWith(QStringLiteral(": "))) << failure->message().toStdString();
        EXPECT_FALSE(QFile::exists(folder + QStringLiteral("attempts.csv")));
        messages << operatorMessage(Action::exportCsv, c.kind);
    }
    EXPECT_EQ(messages.size(), made);
    for (const QString &message : messages)
        EXPECT_FALSE(message.contains(QStringLiteral("папкой программы"))) << message.toStdString();
}

} // namespace

#pragma once
// Download of an update into updates/, backup of the old copies into backup/, install, restart offer.
// Each file is replaced in one step, its old copy kept in backup/ first, so the program folder
// always holds a whole program; the install keeps a journal in updates/ while it replaces files,
// so that a copy killed half-way is finished or undone at the next start.

#include "core/errors.h"
#include "core/records.h"
#include "core/reporting.h"

#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class UpdateClient;

// A Yes/No question to the operator.
using AskFn = std::function<QCoro::Task<bool>(const QString &question)>;

QString fileNameFromUrl(const QString &url);
// A plain file name: not empty, ".", "..", and without "/", "\", ":" or control characters.
bool isPlainFileName(const QString &name);
// A name the program itself keeps in its folder (its folders, history, settings, lock, captcha),
// whatever the letter case. exePath names the program's executable.
bool isProgramOwnName(const QString &name, const QString &exePath);
// A name an update may write in programDir: plain, not the program's own, not an existing folder.
bool isSafeUpdateName(const QString &name, const QString &programDir, const QString &exePath);
// How a download ended.
struct DownloadResult {
    bool arrived = false;
    // Why the disk did not take the file (Failure::diskFull or Failure::notWritable); nothing
    // when the disk was not the trouble.
    std::optional<VelarionError> notWritten;
};
// Streams the answer to targetPath; arrived only when the file as written has the expected SHA-256.
QCoro::Task<DownloadResult> downloadToFile(UpdateClient &client, QString url, QString targetPath,
                                           QString expectedSha256);

// Called before every step of the install (an old copy kept in backup/, a new one renamed into
// place); false stops the install there as if the program had been killed, leaving the journal
// behind (for tests of the recovery at start).
using BeforeStepFn = std::function<bool()>;
// Installs all files or none. True when every file is in place.
bool installUpdate(const LogFn &log, const QString &programDir, const filesArr &files, const QString &staging,
                   const BeforeStepFn &beforeStep = {});
// At start: an install journal left behind is rolled forward when every new file is present
// with its checksum, otherwise rolled back; the log says which. Nothing when there is none.
void finishInterruptedInstall(const LogFn &log, const QString &programDir);

struct UpdateResult {
    bool restartWanted = false;  // installed, and the operator asked for the restart
    // A file the disk did not take, which the operator is to be told of: the update's other
    // failures only go to the log.
    std::optional<VelarionError> notWritten;
};
// Downloads and installs files, then asks whether to restart.
QCoro::Task<UpdateResult> downloadUpdateFile(UpdateClient &client, LogFn log, QString programDir, QString exePath,
                                             filesArr files, AskFn ask);

#pragma once
// Download of an update into updates/, backup of the old copies into backup/, install, restart offer.
// Each file is replaced in one step, its old copy kept in backup/ first, so the program folder
// always holds a whole program; the install keeps a journal in updates/ while it replaces files,
// so that a copy killed half-way is finished or undone at the next start.

#include "core/records.h"
#include "core/reporting.h"

#include <QString>
#include <functional>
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
// Streams the answer to targetPath; true only when the file as written has the expected SHA-256.
QCoro::Task<bool> downloadToFile(UpdateClient &client, QString url, QString targetPath, QString expectedSha256);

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

// Downloads and installs files, then asks whether to restart; true when the operator wants the restart.
QCoro::Task<bool> downloadUpdateFile(UpdateClient &client, LogFn log, QString programDir, QString exePath,
                                     filesArr files, AskFn ask);

#pragma once
// Download of an update into updates/, backup of the old copies into backup/, install, restart offer.

#include "core/records.h"
#include "core/reporting.h"

#include <QString>
#include <functional>
#include <qcoro/qcorotask.h>

class UpdateClient;

// A Yes/No question to the operator.
using AskFn = std::function<QCoro::Task<bool>(const QString &question)>;

QString fileNameFromUrl(const QString &url);
inline constexpr qint64 maxUpdateFileBytes = 512LL * 1024 * 1024;
// A plain file name: not empty, ".", "..", and without "/", "\", ":" or control characters.
bool isPlainFileName(const QString &name);
QCoro::Task<bool> downloadToFile(UpdateClient &client, QString url, QString targetPath, QString expectedSha256);
// Installs all files or none. True when every file is in place.
bool installUpdate(const LogFn &log, const QString &programDir, const filesArr &files, const QString &staging);
// Downloads and installs files, then asks whether to restart; true when the operator wants the restart.
QCoro::Task<bool> downloadUpdateFile(UpdateClient &client, LogFn log, QString programDir, filesArr files, AskFn ask);

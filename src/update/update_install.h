#pragma once
// Download of an update into updates/, backup of the old copies into backup/, install, restart offer.

#include "core/shared_state.h"

#include <QString>
#include <qcoro/qcorotask.h>

class Velarion;

QString fileNameFromUrl(const QString &url);
// A plain file name: not empty, ".", "..", and without "/", "\", ":" or control characters.
bool isPlainFileName(const QString &name);
QCoro::Task<bool> downloadToFile(Velarion &app, QString url, QString targetPath, QString expectedSha256);
QCoro::Task<> downloadUpdateFile(Velarion &app, filesArr files);

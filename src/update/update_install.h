#pragma once
// Download of an update into updates/, backup of the old copies into backup/, install, restart offer.

#include "core/shared_state.h"

#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

class Velarion;

QString fileNameFromUrl(const QString &url);
// One GET with the update client: no cookies, no redirects, a 30 s stall limit and a body of
// at most maxBytes. Nothing on any failure.
QCoro::Task<std::optional<QByteArray>> fetchUpdateBytes(Velarion &app, QString url, qint64 maxBytes);
inline constexpr qint64 maxUpdateFileBytes = 512LL * 1024 * 1024;
inline constexpr int updateStallMs = 30000;
// A plain file name: not empty, ".", "..", and without "/", "\", ":" or control characters.
bool isPlainFileName(const QString &name);
QCoro::Task<bool> downloadToFile(Velarion &app, QString url, QString targetPath, QString expectedSha256);
QCoro::Task<> downloadUpdateFile(Velarion &app, filesArr files);

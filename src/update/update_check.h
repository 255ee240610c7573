#pragma once
// The update check: the manifest, the version comparison and the question to the operator.

#include "core/records.h"
#include "core/reporting.h"
#include "update/update_install.h"

#include <QStringList>
#include <qcoro/qcorotask.h>

class UpdateClient;

void splitDelimited(QChar delimiter, const QString &text, QStringList &list);
QString zeroPad(int value, int digits);
// Throws VelarionError when a part after the first is not a whole number or the key overflows.
qint64 versionKey(const QString &version);
// The manifest's files that differ from the copies in programDir (and carry a checksum), for the
// program whose executable is exePath. Throws VelarionError on a manifest that ends the check,
// one naming a file the update may not write among them.
filesArr parseManifest(const QByteArray &xml, const QString &programDir, const QString &exePath, const LogFn &log);

struct UpdateCheckResult {
    filesArr files;              // the differing files; empty when none or when the check failed
    bool restartWanted = false;  // installed, and the operator asked for the restart
    std::optional<VelarionError> notWritten;  // a downloaded file the disk did not take
};
// The whole check for the executable exePath: manifest, question, download and install.
// Never fails: a failure simply ends it; only a file the disk did not take is told of, in notWritten.
QCoro::Task<UpdateCheckResult> checkForUpdates(UpdateClient &client, LogFn log, QString programDir, QString exePath,
                                               AskFn ask, QString scheme);

#pragma once
// What the operator reads when an action fails: in Russian, what failed, why, and what to do
// next, chosen by the action (a task name or a control of the main window) and the kind of the
// failure. The technical message goes to the debug memo instead.

#include "core/errors.h"

#include <QString>

// Names of the actions that are neither tasks nor controls.
namespace ActionName {
inline const QString startUp = QStringLiteral("start-up");
inline const QString exportCsv = QStringLiteral("export");  // the statistics window's CSV file
inline const QString updateDownload = QStringLiteral("update-download");  // the files of an update
} // namespace ActionName

QString operatorMessage(const QString &action, Failure kind);
// Why it failed, in one Russian sentence ("Сайт не отвечает.").
QString failureWhy(Failure kind);

#pragma once
// Names of the tasks the handlers start: a profile's (run, retrieval, captcha) and the
// application's own (update, close). A failure that escapes a task is reported under its name.

#include <QString>

namespace TaskName {
inline const QString run = QStringLiteral("start");
inline const QString retrieval = QStringLiteral("get-templates");
inline const QString captcha = QStringLiteral("captcha");
inline const QString update = QStringLiteral("update");
inline const QString close = QStringLiteral("close");
inline const QString lease = QStringLiteral("lease");
} // namespace TaskName

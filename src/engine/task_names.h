#pragma once
// Names of the tasks the engine starts: a profile's handlers' and the application's own.

#include <QString>

namespace TaskName {
inline const QString run = QStringLiteral("start");
inline const QString retrieval = QStringLiteral("get-templates");
inline const QString captcha = QStringLiteral("captcha");
inline const QString update = QStringLiteral("update");
inline const QString close = QStringLiteral("close");
} // namespace TaskName

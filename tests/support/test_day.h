#pragma once
// The day the history tests write their rows on, and a time of that day.

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>

inline const QDate day{2024, 5, 14};

// "HH:MM:SS" on the given day.
inline QDateTime at(const char *time, QDate on = day)
{
    return QDateTime(on, QTime::fromString(QLatin1String(time), QStringLiteral("HH:mm:ss")));
}

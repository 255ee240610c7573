#pragma once
// The current local time, injectable so day boundaries and file ages can be tested.

#include <QDateTime>
#include <functional>

using Clock = std::function<QDateTime()>;

inline Clock systemClock()
{
    return [] { return QDateTime::currentDateTime(); };
}

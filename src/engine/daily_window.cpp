#include "daily_window.h"

WindowPlace placeInWindow(const DailyWindow &window, const QDateTime &now)
{
    WindowPlace place;
    if (!window.start && !window.stop)
        return place;
    const QTime time = now.time();
    const QDate today = now.date();
    const QTime start = window.start.value_or(QTime(0, 0));
    const bool beforeStop = !window.stop || time < *window.stop;
    if (window.crossesMidnight()) {
        if (time >= start)
            place.openedOn = today;
        else if (beforeStop)
            place.openedOn = today.addDays(-1);
    } else if (time >= start && beforeStop) {
        place.openedOn = today;
    }
    if (!place.inside() && !beforeStop)
        place.stoppedOn = today;
    return place;
}

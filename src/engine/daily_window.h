#pragma once
// The daily window of a profile's pace: the hours in which its run starts and stops by itself.
// A start after the stop makes a window across midnight, from the start to the stop the next day.

#include <QDateTime>
#include <optional>

struct DailyWindow {
    std::optional<QTime> start;  // none: the run is never started by the window
    std::optional<QTime> stop;   // none: the run is never stopped by the window
    bool crossesMidnight() const { return start && stop && *start > *stop; }
};

// Where a moment stands against a window. Inside it, openedOn is the day of the start it falls
// after (yesterday in the small hours of a window across midnight); outside it on the day of the
// window's latest stop, stoppedOn is that day. A window of no length (start == stop) is never
// entered.
struct WindowPlace {
    QDate openedOn;
    QDate stoppedOn;
    bool inside() const { return openedOn.isValid(); }
};
WindowPlace placeInWindow(const DailyWindow &window, const QDateTime &now);

#pragma once
// The daily window of a profile's pace: the days of the week and up to three time ranges a day
// in which its run goes, as in "Пн-Пт 10:00-14:00 16:00-20:00". A run starts by itself at a
// range's start and is stopped outside the window. A range whose stop comes before its start
// runs across midnight into the next day and belongs to the day it starts on.

#include <QDateTime>
#include <QList>
#include <optional>

struct TimeRange {
    std::optional<QTime> start;  // none: from midnight, and no run is started by the range
    std::optional<QTime> stop;   // none: to midnight, and no run is stopped by the window
    bool crossesMidnight() const { return start && stop && *start > *stop; }
    bool operator==(const TimeRange &) const = default;
};

struct DailyWindow {
    static constexpr int mostRanges = 3;
    static constexpr quint8 everyDay = 0x7f;
    quint8 days = everyDay;   // bit 0 Monday ... bit 6 Sunday
    QList<TimeRange> ranges;  // none: off
    bool isOff() const { return ranges.isEmpty(); }
    // Every range has a stop: outside the window no run goes.
    bool limitsRuns() const;
    bool crossesMidnight() const;
    // Every day and at most one range: what the two time keys of the settings file hold.
    bool isOneRangeEveryDay() const { return days == everyDay && ranges.size() <= 1; }
    bool operator==(const DailyWindow &) const = default;
};

// The window a text names: days (Пн Вт Ср Чт Пт Сб Вс, one or a span "Пн-Пт", several joined by
// commas; none: every day), then one to three ranges "HH:MM-HH:MM". Two bare times "HH:MM HH:MM"
// are one range; an empty text is no window. Throws VelarionError saying what is wrong.
DailyWindow parseDailyWindow(const QString &text);
// The text parseDailyWindow reads back; empty for no window.
QString dailyWindowText(const DailyWindow &window);

// Where a moment stands against a window: inside one of its ranges, which opened on openedOn
// (yesterday in the small hours of a range across midnight), or outside. A range of no length
// (start == stop) is never entered.
struct WindowPlace {
    QDate openedOn;
    int range = -1;
    bool startsRun = false;  // the range has a start of its own
    bool inside() const { return openedOn.isValid(); }
};
WindowPlace placeInWindow(const DailyWindow &window, const QDateTime &now);

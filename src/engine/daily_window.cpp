/*
 * Reads and writes the daily window's text form and places a moment against a window.
 * parseDailyWindow turns leading day tokens into a seven-bit mask and each time token into a
 * TimeRange, checking the ranges against each other for overlap. dailyWindowText folds runs of set
 * days back into spans. Ranges are compared as millisecond spans from midnight, with a range
 * across midnight running past one day's length.
 */
#include "daily_window.h"

#include "core/errors.h"
#include "storage/settings.h"

#include <QStringList>
#include <array>

namespace {

constexpr qint64 msPerDay = 24 * 3600 * 1000;
constexpr qsizetype longestText = 200;

const std::array<QString, 7> dayNames = {QStringLiteral("Пн"), QStringLiteral("Вт"), QStringLiteral("Ср"), QStringLiteral("Чт"),
                                         QStringLiteral("Пт"), QStringLiteral("Сб"), QStringLiteral("Вс")};

// Monday gives bit 0 and Sunday bit 6, which together with the days between make up everyDay,
// 0x7f.
quint8 dayBit(int dayOfWeek)  // 1 Monday ... 7 Sunday
{
    return quint8(1u << (dayOfWeek - 1));
}

int dayOfName(const QString &name)
{
    for (int i = 0; i < 7; ++i) {
        if (name.compare(dayNames[size_t(i)], Qt::CaseInsensitive) == 0)
            return i + 1;
    }
    throw VelarionError(QStringLiteral("неизвестный день недели \"") + name + QStringLiteral("\": дни пишутся Пн Вт Ср Чт Пт Сб Вс"));
}

// "Пн", "Пн-Пт" or a span across the week's end ("Сб-Пн").
quint8 daysOfItem(const QString &item)
{
    const QStringList ends = item.split(u'-');
    if (ends.size() > 2)
        throw VelarionError(QStringLiteral("неверные дни недели: \"") + item + u'"');
    const int first = dayOfName(ends.first());
    const int last = dayOfName(ends.last());
    quint8 days = 0;
    // Steps through the week with wraparound, so Сб-Пн visits 6, 7, 1. A lone "Пн" splits into one
    // end, so first == last and one bit is set.
    for (int d = first;; d = d % 7 + 1) {
        days |= dayBit(d);
        if (d == last)
            break;
    }
    return days;
}

QString rangeText(const TimeRange &r)
{
    const QString hhmm = QStringLiteral("HH:mm");
    // A range without a start is written as "до" and its stop; one without a stop as "с" and its
    // start.
    if (!r.start)
        return QStringLiteral("до ") + (r.stop ? r.stop->toString(hhmm) : QString());
    if (!r.stop)
        return QStringLiteral("с ") + r.start->toString(hhmm);
    return r.start->toString(hhmm) + u'-' + r.stop->toString(hhmm);
}

TimeRange rangeOf(const QString &token)
{
    const QStringList ends = token.split(u'-');
    // Anything but exactly two ends, such as "10:00" or "10-11-12", leaves start empty and is
    // rejected below.
    const std::optional<QTime> start = ends.size() == 2 ? timeOfDayOf(ends[0]) : std::nullopt;
    const std::optional<QTime> stop = ends.size() == 2 ? timeOfDayOf(ends[1]) : std::nullopt;
    if (!start || !stop)
        throw VelarionError(QStringLiteral("время должно быть ЧЧ:ММ-ЧЧ:ММ: \"") + token + u'"');
    if (*start == *stop)
        throw VelarionError(QStringLiteral("начало и конец промежутка совпадают (") + token
                            + QStringLiteral("): рассылка в нём никогда не начнётся"));
    return {start, stop};
}

bool isBareTime(const QString &token)
{
    // A digit first and no dash marks one half of the older two-time form.
    return token.front().isDigit() && !token.contains(u'-');
}

// The older form, "09:00 18:00", worded as it always was.
TimeRange rangeOfTwoTimes(const QString &start, const QString &stop)
{
    for (const QString &time : {start, stop}) {
        if (!timeOfDayOf(time))
            throw VelarionError(QStringLiteral("время должно быть ЧЧ:ММ: \"") + time + u'"');
    }
    if (start == stop)
        throw VelarionError(QStringLiteral("начало и конец окна совпадают (") + start + QStringLiteral("): рассылка в нём никогда не начнётся"));
    return {timeOfDayOf(start), timeOfDayOf(stop)};
}

// The span of a range in milliseconds from its day's midnight.
std::pair<qint64, qint64> spanOf(const TimeRange &r)
{
    // A missing start counts from midnight and a missing stop to the next midnight. For example,
    // 22:00-02:00 becomes 79200000 to 93600000 ms.
    const qint64 begin = r.start ? r.start->msecsSinceStartOfDay() : 0;
    qint64 end = r.stop ? r.stop->msecsSinceStartOfDay() : msPerDay;
    if (r.crossesMidnight())
        end += msPerDay;
    return {begin, end};
}

// Two ranges overlap on some day, a range across midnight meeting the next day's too.
bool overlap(const TimeRange &a, const TimeRange &b)
{
    const auto [a0, a1] = spanOf(a);
    const auto [b0, b1] = spanOf(b);
    // Shifting by a day either way catches a range across midnight meeting a neighbouring day's
    // range. 22:00-02:00 and 01:00-03:00 meet at shift +1 day: 79200000 < 97200000 and 90000000 <
    // 93600000.
    for (const qint64 shift : {-msPerDay, qint64(0), msPerDay}) {
        if (a0 < b1 + shift && b0 + shift < a1)
            return true;
    }
    return false;
}

void checkNoOverlap(const QList<TimeRange> &ranges)
{
    for (qsizetype i = 0; i < ranges.size(); ++i) {
        for (qsizetype j = i + 1; j < ranges.size(); ++j) {
            if (overlap(ranges[i], ranges[j]))
                throw VelarionError(QStringLiteral("промежутки ") + rangeText(ranges[i]) + QStringLiteral(" и ")
                                    + rangeText(ranges[j]) + QStringLiteral(" пересекаются"));
        }
    }
}

} // namespace

bool DailyWindow::limitsRuns() const
{
    return !ranges.isEmpty() && std::all_of(ranges.cbegin(), ranges.cend(), [](const TimeRange &r) { return r.stop.has_value(); });
}

bool DailyWindow::crossesMidnight() const
{
    return std::any_of(ranges.cbegin(), ranges.cend(), [](const TimeRange &r) { return r.crossesMidnight(); });
}

DailyWindow parseDailyWindow(const QString &text)
{
    if (text.size() > longestText)
        throw VelarionError(QStringLiteral("расписание длиннее %1 знаков").arg(longestText));
    QStringList tokens = text.simplified().split(u' ', Qt::SkipEmptyParts);
    DailyWindow window;
    if (tokens.isEmpty())
        return window;
    // Exactly two bare times take the older form with its own error wording, for every day.
    if (tokens.size() == 2 && isBareTime(tokens[0]) && isBareTime(tokens[1]))
        return {DailyWindow::everyDay, {rangeOfTwoTimes(tokens[0], tokens[1])}};
    QStringList dayItems;
    // Leading tokens that start with a letter are day items. Commas within them split further, so
    // "Пн,Ср Пт" gives three items.
    while (!tokens.isEmpty() && tokens.first().front().isLetter())
        dayItems << tokens.takeFirst().split(u',', Qt::SkipEmptyParts);
    if (!dayItems.isEmpty()) {
        // Days were named, so the mask starts empty instead of holding every day.
        window.days = 0;
        for (const QString &item : std::as_const(dayItems))
            window.days |= daysOfItem(item);
    }
    if (tokens.isEmpty())
        throw VelarionError(QStringLiteral("нет времени: нужен хотя бы один промежуток ЧЧ:ММ-ЧЧ:ММ"));
    if (tokens.size() > DailyWindow::mostRanges)
        throw VelarionError(QStringLiteral("больше трёх промежутков в день: \"") + tokens.join(u' ') + u'"');
    for (const QString &token : std::as_const(tokens)) {
        // A day name written after a time lands here instead of being read as days.
        if (token.front().isLetter())
            throw VelarionError(QStringLiteral("дни недели пишутся перед временем: \"") + token + u'"');
        window.ranges << rangeOf(token);
    }
    checkNoOverlap(window.ranges);
    return window;
}

QString dailyWindowText(const DailyWindow &window)
{
    QStringList parts;
    if (window.days != DailyWindow::everyDay) {
        QStringList items;
        for (int d = 1; d <= 7; ++d) {
            if (!(window.days & dayBit(d)))
                continue;
            int last = d;
            // Runs of set days fold into one span without wrapping past Sunday: Пн, Сб and Вс give
            // "Пн,Сб-Вс".
            while (last < 7 && (window.days & dayBit(last + 1)))
                ++last;
            items << (last == d ? dayNames[size_t(d - 1)] : dayNames[size_t(d - 1)] + u'-' + dayNames[size_t(last - 1)]);
            d = last;
        }
        parts << items.join(u',');
    }
    for (const TimeRange &r : window.ranges)
        parts << rangeText(r);
    // A window with no ranges is off and is written as empty text, whatever its days.
    return window.isOff() ? QString() : parts.join(u' ');
}

WindowPlace placeInWindow(const DailyWindow &window, const QDateTime &now)
{
    for (const int daysBack : {0, 1}) {
        const QDate day = now.date().addDays(-daysBack);
        if (!(window.days & dayBit(day.dayOfWeek())))
            continue;
        // Yesterday's moment is measured past its midnight. So 01:00 today is 90000000 ms into
        // yesterday, inside a 22:00-02:00 span that ends at 93600000.
        const qint64 at = now.time().msecsSinceStartOfDay() + daysBack * msPerDay;
        for (int i = 0; i < window.ranges.size(); ++i) {
            const auto [begin, end] = spanOf(window.ranges[i]);
            // The start is inclusive and the stop exclusive. A range whose start equals its stop
            // has begin == end and matches nothing.
            if (begin <= at && at < end)
                return {day, i, window.ranges[i].start.has_value()};
        }
    }
    return {};
}

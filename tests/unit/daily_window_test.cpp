// The daily window: the texts an operator types for it, and where a moment stands against it.

#include "core/errors.h"
#include "engine/daily_window.h"

#include <gtest/gtest.h>

namespace {

// One row of the text table: what an operator types, the canonical text it must read back as, or,
// when readBack is null, the start of the refusal message expected instead.
struct TextCase {
    const char *typed;
    const char *readBack;  // nullptr: refused
    const char *error;     // the start of the refusal
};

class WindowText : public ::testing::TestWithParam<TextCase> {};

} // namespace

// An accepted text must read back in canonical form and parse again to an equal window. A refused
// text must throw a VelarionError whose message begins with the row's prefix.
TEST_P(WindowText, ReadsBackOrIsRefusedSayingWhatIsWrong)
{
    const TextCase c = GetParam();
    const QString typed = QString::fromUtf8(c.typed);
    if (c.readBack) {
        const DailyWindow window = parseDailyWindow(typed);
        EXPECT_EQ(dailyWindowText(window), QString::fromUtf8(c.readBack));
        // Parsing the canonical text again must give the same window, so dailyWindowText keeps
        // everything the parser takes in.
        EXPECT_EQ(parseDailyWindow(dailyWindowText(window)), window);
        return;
    }
    try {
        parseDailyWindow(typed);
        // Reached only when parsing did not throw; an exception of any type other than
        // VelarionError escapes the catch and fails the test instead.
        ADD_FAILURE() << "taken: " << c.typed;
    } catch (const VelarionError &e) {
        // A prefix match lets a row give only the fixed start; for example "время должно быть
        // ЧЧ:ММ-ЧЧ:ММ" also covers the messages that append the quoted piece.
        EXPECT_TRUE(e.message().startsWith(QString::fromUtf8(c.error))) << e.message().toStdString();
    }
}

// Traced read-backs: "Сб,Вс" becomes the span "Сб-Вс" because adjacent days merge. "Пт-Пн" wraps
// the week to Пт, Сб, Вс, Пн and is written from Monday as "Пн,Пт-Вс". "Пн-Вс" names all seven
// days, so the day prefix is dropped. The last text repeats "Пн" seventy times, 221 characters in
// all, past the 200-character limit.
INSTANTIATE_TEST_SUITE_P(
    Table, WindowText,
    ::testing::Values(TextCase{"", "", nullptr}, TextCase{"10:00-20:00", "10:00-20:00", nullptr},
                      TextCase{" 10:00   20:00 ", "10:00-20:00", nullptr},  // the two times of the older form
                      TextCase{"Пн-Пт 10:00-14:00 16:00-20:00", "Пн-Пт 10:00-14:00 16:00-20:00", nullptr},
                      TextCase{"пн,ср, пт 09:00-12:00", "Пн,Ср,Пт 09:00-12:00", nullptr},
                      TextCase{"Сб,Вс 22:00-02:00", "Сб-Вс 22:00-02:00", nullptr},
                      TextCase{"Пт-Пн 10:00-11:00", "Пн,Пт-Вс 10:00-11:00", nullptr},  // across the week's end
                      TextCase{"Пн-Вс 08:00-09:00 10:00-11:00 12:00-13:00", "08:00-09:00 10:00-11:00 12:00-13:00", nullptr},
                      TextCase{"Пх 10:00-12:00", nullptr, "неизвестный день недели \"Пх\""},
                      TextCase{"Mon 10:00-12:00", nullptr, "неизвестный день недели \"Mon\""},
                      TextCase{"Пн-Вт-Ср 10:00-12:00", nullptr, "неверные дни недели"},
                      TextCase{"10-12", nullptr, "время должно быть ЧЧ:ММ-ЧЧ:ММ: \"10-12\""},
                      TextCase{"9:00-25:00", nullptr, "время должно быть ЧЧ:ММ-ЧЧ:ММ"},
                      TextCase{"10:00-12:00-14:00", nullptr, "время должно быть ЧЧ:ММ-ЧЧ:ММ"},
                      TextCase{"07:00 25:61", nullptr, "время должно быть ЧЧ:ММ: \"25:61\""},
                      TextCase{"09:00 09:00", nullptr, "начало и конец окна совпадают (09:00)"},
                      TextCase{"10:00", nullptr, "время должно быть ЧЧ:ММ-ЧЧ:ММ"},
                      TextCase{"10:00-10:00", nullptr, "начало и конец промежутка совпадают (10:00-10:00)"},
                      TextCase{"Пн-Пт", nullptr, "нет времени"},
                      TextCase{"01:00-02:00 03:00-04:00 05:00-06:00 07:00-08:00", nullptr, "больше трёх промежутков в день"},
                      TextCase{"10:00-12:00 Пн", nullptr, "дни недели пишутся перед временем: \"Пн\""},
                      TextCase{"10:00-14:00 13:00-15:00", nullptr, "промежутки 10:00-14:00 и 13:00-15:00 пересекаются"},
                      TextCase{"22:00-02:00 01:00-03:00", nullptr, "промежутки 22:00-02:00 и 01:00-03:00 пересекаются"},
                      TextCase{"10:00-12:00\n[GIRL]", nullptr, "время должно быть ЧЧ:ММ-ЧЧ:ММ: \"[GIRL]\""},
                      TextCase{"Пн,Пн,Пн,Пн,Пн,Пн,Пн,Пн,Пн,Пн,Пн,Пн,Пн,Пн,Пн,Пн,Пн,Пн,Пн,Пн,Пн,Пн,Пн,Пн,Пн,Пн,Пн,Пн,Пн,Пн,"
                               "Пн,Пн,Пн,Пн,Пн,Пн,Пн,Пн,Пн,Пн,Пн,Пн,Пн,Пн,Пн,Пн,Пн,Пн,Пн,Пн,Пн,Пн,Пн,Пн,Пн,Пн,Пн,Пн,Пн,Пн,"
                               "Пн,Пн,Пн,Пн,Пн,Пн,Пн,Пн,Пн,Пн 10:00-12:00",
                               nullptr, "расписание длиннее 200 знаков"}));

namespace {

// An empty text gives no time, which stands for a missing end. Anything else is parsed with
// "HH:mm", and a text that does not fit gives an invalid QTime rather than nullopt.
std::optional<QTime> hhmm(const char *text)
{
    return *text ? std::optional<QTime>(QTime::fromString(QLatin1String(text), QStringLiteral("HH:mm"))) : std::nullopt;
}

// 2026-12-14 is a Monday.
constexpr int monday = 14;

// One moment checked against one window. openedDaysAgo says how many days before day the range
// holding the moment began, and range is that range's index.
struct PlaceCase {
    const char *window;  // a text, or "start|stop" for the two stored times of a file of today
    int day;             // of December 2026
    const char *now;
    int openedDaysAgo;   // -1: outside
    // Defaults to 0, so rows for single-range windows can leave it out.
    int range = 0;
};

// A text with a '|' skips the parser and builds a single range directly, so a missing end or equal
// ends, which the parser refuses, can still be placed. For example "09:00|" gives a start and no
// stop.
DailyWindow windowOf(const char *text)
{
    const QString t = QString::fromUtf8(text);
    if (!t.contains(u'|'))
        return parseDailyWindow(t);
    // "09:00|" splits into "09:00" and an empty text, and hhmm turns the empty side into no time.
    const QStringList ends = t.split(u'|');
    DailyWindow window;
    window.ranges << TimeRange{hhmm(ends[0].toLatin1().constData()), hhmm(ends[1].toLatin1().constData())};
    return window;
}

class WindowPlaceOf : public ::testing::TestWithParam<PlaceCase> {};

} // namespace

// The moment is built on the row's day at its time; the place must be inside exactly when
// openedDaysAgo is not negative.
TEST_P(WindowPlaceOf, AMoment)
{
    const PlaceCase c = GetParam();
    const QDate today(2026, 12, c.day);
    const WindowPlace place = placeInWindow(windowOf(c.window), QDateTime(today, *hhmm(c.now)));
    EXPECT_EQ(place.inside(), c.openedDaysAgo >= 0);
    if (c.openedDaysAgo >= 0) {
        // A range across midnight opened on the previous day: "05:00-04:57" checked at 00:00
        // opened one day back.
        EXPECT_EQ(place.openedOn, today.addDays(-c.openedDaysAgo));
        EXPECT_EQ(place.range, c.range);
    }
}

// A start counts as inside and a stop as outside, so 09:00 is inside and 18:00 is not. "Пн-Пт
// 22:00-02:00" at 01:00 on Saturday (monday + 5) belongs to Friday's range, opened one day back;
// at 01:00 on Monday it would belong to Sunday's range, and Sunday is not listed. monday - 1 is a
// Sunday, and 22:30 falls in its second range, index 1. A stored start with no stop stays inside
// to the end of the day, and equal stored ends are never inside.
INSTANTIATE_TEST_SUITE_P(Table, WindowPlaceOf,
                         ::testing::Values(PlaceCase{"09:00-18:00", monday, "08:59", -1}, PlaceCase{"09:00-18:00", monday, "09:00", 0},
                                           PlaceCase{"09:00-18:00", monday, "17:59", 0}, PlaceCase{"09:00-18:00", monday, "18:00", -1},
                                           PlaceCase{"09:00-18:00", monday, "23:59", -1},
                                           // across midnight
                                           PlaceCase{"05:00-04:57", monday, "10:00", 0}, PlaceCase{"05:00-04:57", monday, "00:00", 1},
                                           PlaceCase{"05:00-04:57", monday, "04:56", 1}, PlaceCase{"05:00-04:57", monday, "04:57", -1},
                                           PlaceCase{"05:00-04:57", monday, "05:00", 0}, PlaceCase{"23:00-01:00", monday, "00:30", 1},
                                           PlaceCase{"23:00-01:00", monday, "12:00", -1},
                                           // the stored times of a file: one end only, no length
                                           PlaceCase{"09:00|", monday, "08:59", -1}, PlaceCase{"09:00|", monday, "23:59", 0},
                                           PlaceCase{"|18:00", monday, "17:59", 0}, PlaceCase{"|18:00", monday, "18:00", -1},
                                           PlaceCase{"09:00|09:00", monday, "09:00", -1},
                                           // days and several ranges
                                           PlaceCase{"Пн-Пт 10:00-14:00 16:00-20:00", monday, "15:00", -1},
                                           PlaceCase{"Пн-Пт 10:00-14:00 16:00-20:00", monday, "16:00", 0, 1},
                                           PlaceCase{"Пн-Пт 10:00-14:00 16:00-20:00", monday + 5, "11:00", -1},  // Saturday
                                           PlaceCase{"Пн-Пт 22:00-02:00", monday + 5, "01:00", 1},  // Friday's range
                                           PlaceCase{"Пн-Пт 22:00-02:00", monday, "01:00", -1},     // Sunday's: none
                                           PlaceCase{"Сб-Вс 08:00-09:00 22:00-23:00", monday - 1, "22:30", 0, 1}));

TEST(DailyWindowLimits, OnlyAWindowWhoseEveryRangeHasAStopKeepsRunsOutsideIt)
{
    // A range with a stop limits runs even when it holds on one weekday only. A stop alone also
    // limits, a start alone does not, and an empty window, having no ranges, does not.
    EXPECT_TRUE(windowOf("Пн 10:00-11:00").limitsRuns());
    EXPECT_TRUE(windowOf("|18:00").limitsRuns());
    EXPECT_FALSE(windowOf("09:00|").limitsRuns());
    EXPECT_FALSE(windowOf("").limitsRuns());
    // A weekday list makes a one-range window no longer count as one range every day.
    EXPECT_TRUE(windowOf("10:00-11:00").isOneRangeEveryDay());
    EXPECT_FALSE(windowOf("Пн 10:00-11:00").isOneRangeEveryDay());
}

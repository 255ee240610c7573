/*
 * Reads and writes one profile's keys in the settings store and turns the stored text into typed
 * values: numbers, flags, a pace, an optional daily cap, a daily window, a block list and ticked
 * template codes. Every key goes through sectionOf, so the first profile (empty ID) uses the
 * section the key table names, while a further profile keeps every key in a section of its own.
 * Readers fall back to a default and log a damaged value at level 1 rather than throwing. Number
 * writers check the key's bounds before writing. looksLikeManId and checkedManId validate the man
 * IDs that the block list and the session's block edits use.
 */
#include "profile_settings.h"

#include "core/errors.h"

ProfileSettings::ProfileSettings(Settings &settings, QString profileId, LogFn log)
    : settings_(settings), profileId_(std::move(profileId)), log_(std::move(log))
{
}

QString ProfileSettings::sectionFor(const QString &furtherProfileId)
{
    // A further profile's section is this prefix followed by its ID, so ID "7" gives "GIRL.7".
    return QStringLiteral("GIRL.") + furtherProfileId;
}

QString ProfileSettings::sectionOf(Setting key) const
{
    return profileId_.isEmpty() ? settingKey(key).section : sectionFor(profileId_);
}

QString ProfileSettings::read(Setting key)
{
    const SettingKey &k = settingKey(key);
    // Keys created with the file go through readSetting; any other key uses readOr with an empty
    // default, so an absent key reads as empty text.
    if (k.createdWithFile)
        return settings_.readSetting(sectionOf(key), k.key);
    return settings_.readOr(sectionOf(key), k.key, QString());
}

void ProfileSettings::write(Setting key, const QString &value)
{
    settings_.writeSetting(sectionOf(key), settingKey(key).key, value);
}

void ProfileSettings::writeNumber(Setting key, int value)
{
    const SettingKey &k = settingKey(key);
    // The bounds come from the key's table entry and both ends are allowed. With min 0 and max
    // 100, 100 is written, while 101 throws before anything reaches the file.
    if (value < k.min || value > k.max)
        throw VelarionError(QStringLiteral("%1: нужно число от %2 до %3").arg(k.key).arg(k.min).arg(k.max));
    write(key, QString::number(value));
}

void ProfileSettings::writeFlag(Setting key, bool on)
{
    // windowShown treats only a trimmed "1" as on.
    write(key, on ? QStringLiteral("1") : QStringLiteral("0"));
}

void ProfileSettings::logDamagedValue(Setting key, const QString &value)
{
    log_(QStringLiteral("недопустимое значение ") + sectionOf(key) + u'/' + settingKey(key).key + QStringLiteral(" = \"")
             + value + QStringLiteral("\", не учитывается"),
         1);
}

int ProfileSettings::wholeNumber(Setting key, int fallback)
{
    // Trimming first means blanks around a number are neither counted as damage nor passed to
    // wholeNumberOf.
    const QString value = read(key).trimmed();
    // A blank or absent value is not damage: it gives the fallback without a log line.
    if (value.isEmpty())
        return fallback;
    if (const std::optional<int> n = wholeNumberOf(key, value))
        return *n;
    logDamagedValue(key, value);
    return fallback;
}

Pace ProfileSettings::pace()
{
    Pace pace;
    pace.pauseMinSeconds = wholeNumber(Setting::paceMin, 0);
    pace.pauseMaxSeconds = wholeNumber(Setting::paceMax, 0);
    // A reversed pair still gives a usable range: min 30 and max 10 become 10 to 30.
    if (pace.pauseMaxSeconds < pace.pauseMinSeconds)
        std::swap(pace.pauseMinSeconds, pace.pauseMaxSeconds);
    pace.passPauseSeconds = wholeNumber(Setting::passPause, 0);
    // Only exactly 1 turns skipping on. 0, absent or damaged (fallback 0) leave it off.
    pace.skipAnswered = wholeNumber(Setting::skipAnswered, 0) == 1;
    pace.skipAgencyWritten = wholeNumber(Setting::skipAgencyWritten, 0) == 1;
    return pace;
}

std::optional<int> ProfileSettings::dailyCap()
{
    // An absent or damaged value gives -1, which means no cap. A stored 0 is a real cap of zero.
    const int cap = wholeNumber(Setting::dailyCap, -1);
    return cap >= 0 ? std::optional<int>(cap) : std::nullopt;
}

void ProfileSettings::setDailyCap(std::optional<int> cap)
{
    // Clearing writes empty text rather than removing the key, and dailyCap reads that as no cap.
    if (cap)
        writeNumber(Setting::dailyCap, *cap);
    else
        write(Setting::dailyCap, QString());
}

DailyWindow ProfileSettings::dailyWindow()
{
    const QString schedule = read(Setting::windowSchedule).trimmed();
    if (!schedule.isEmpty()) {
        try {
            // If parsing throws, the damaged text is logged and an empty window is returned. The
            // two time keys are not used as a fallback.
            return parseDailyWindow(schedule);
        } catch (const VelarionError &) {
            logDamagedValue(Setting::windowSchedule, schedule);
            return {};
        }
    }
    TimeRange range;
    // Each pair ties a key to the range field it fills, so both keys share one read, parse and log
    // path.
    for (const auto &[key, time] : {std::pair{Setting::windowStart, &range.start}, std::pair{Setting::windowStop, &range.stop}}) {
        const QString value = read(key).trimmed();
        *time = timeOfDayOf(value);
        // An empty value simply gives no time. Only a non-empty value that fails to parse is
        // logged.
        if (!value.isEmpty() && !*time)
            logDamagedValue(key, value);
    }
    DailyWindow window;
    // One end alone still forms a range. With both ends blank, the window has no ranges.
    if (range.start || range.stop)
        window.ranges << range;
    return window;
}

// A window of one range every day keeps the two time keys a file of today has; any other is
// written as its text, and the keys of the other form are emptied only when they hold something.
void ProfileSettings::setDailyWindow(const DailyWindow &window)
{
    // A key that already reads empty is left untouched, so an absent key is not created.
    const auto clearIfSet = [this](Setting key) {
        if (!read(key).isEmpty())
            write(key, QString());
    };
    if (window.isOneRangeEveryDay()) {
        // value(0) avoids indexing into an empty list.
        const TimeRange range = window.ranges.value(0);
        const QString hhmm = QStringLiteral("HH:mm");
        write(Setting::windowStart, range.start ? range.start->toString(hhmm) : QString());
        write(Setting::windowStop, range.stop ? range.stop->toString(hhmm) : QString());
        clearIfSet(Setting::windowSchedule);
    } else {
        write(Setting::windowSchedule, dailyWindowText(window));
        clearIfSet(Setting::windowStart);
        clearIfSet(Setting::windowStop);
    }
}

// By hand rather than with a pattern: it runs on a worker for a long list.
bool looksLikeManId(const QString &id)
{
    // Empty IDs and IDs longer than 64 UTF-16 units are rejected before the scan.
    if (id.isEmpty() || id.size() > 64)
        return false;
    for (const QChar c : id) {
        const char16_t u = c.unicode();
        // The explicit ranges limit IDs to ASCII, whereas a general letter test would also accept
        // other scripts.
        const bool asciiLetterOrDigit = (u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z');
        if (!asciiLetterOrDigit && u != u'_' && u != u'-')
            return false;
    }
    return true;
}

QString checkedManId(const QString &manId)
{
    // Only the trimmed form is checked and returned. The error message quotes the input as given.
    const QString id = manId.trimmed();
    if (!looksLikeManId(id))
        throw VelarionError(QStringLiteral("не похоже на ID мужчины: \"") + manId + u'"');
    return id;
}

// A blank entry of the block list is no entry at all.
IdList ProfileSettings::parseBlockList(QStringView stored)
{
    IdList list = parseIdList(stored, looksLikeManId);
    // Empty pieces, such as those from ",," or a trailing comma, would otherwise be refused and
    // logged as damage.
    list.refused.removeAll(QString());
    return list;
}

IdList ProfileSettings::blockedMen()
{
    IdList list = parseBlockList(read(Setting::blockedMen));
    // Refused entries are logged again on every call.
    logRefusedEntries(Setting::blockedMen, list.refused);
    return list;
}

// A few lines, each naming its entry; a list that is mostly damage does not flood the log.
void ProfileSettings::logRefusedEntries(Setting key, const QStringList &refused)
{
    // At most 10 entries are named, each cut to 80 characters plus an ellipsis. For example, 25
    // refused entries give 10 lines and one summary line with the total 25.
    constexpr qsizetype named = 10;
    constexpr qsizetype longestShown = 80;
    const QString where = sectionOf(key) + u'/' + settingKey(key).key;
    for (qsizetype i = 0; i < std::min(named, refused.size()); ++i) {
        const QString &entry = refused[i];
        const QString shown = entry.size() > longestShown ? entry.first(longestShown) + QStringLiteral("…") : entry;
        log_(QStringLiteral("недопустимая запись в ") + where + QStringLiteral(": \"") + shown + QStringLiteral("\", не учитывается"), 1);
    }
    if (refused.size() > named)
        log_(QStringLiteral("и другие недопустимые записи в %1 (всего %2) не учитываются").arg(where).arg(refused.size()), 1);
}

bool ProfileSettings::remembersTicks()
{
    const QString value = read(Setting::rememberTicked).trimmed();
    // When the key is blank or absent, a further profile remembers its ticks and the first profile
    // does not.
    if (value.isEmpty())
        return !profileId_.isEmpty();
    // Any other text, "0" or damaged alike, means off, and nothing is logged.
    return value == u"1";
}

bool ProfileSettings::windowShown()
{
    return read(Setting::windowShown).trimmed() == u"1";
}

QStringList ProfileSettings::tickedTemplates()
{
    // Only empty codes are rejected. The refused list is dropped without a log line.
    return parseIdList(read(Setting::tickedTemplates), [](const QString &code) { return !code.isEmpty(); }).ids;
}

void ProfileSettings::setTickedTemplates(const QStringList &codes)
{
    // Stored as one comma-joined line, the form tickedTemplates splits again. An empty list stores
    // empty text.
    write(Setting::tickedTemplates, codes.join(u','));
}

#pragma once
// One profile's keys of the settings file, typed. The first profile keeps each key in the
// section the table names for it ([GIRL], [OTHER]); a further profile keeps them all in a
// section of its own. A damaged value is logged and left out.

#include "core/reporting.h"
#include "daily_window.h"
#include "mailing/mailing_run.h"
#include "storage/settings.h"

#include <optional>

// Letters, digits, "_" and "-", 1 to 64 of them.
bool looksLikeManId(const QString &id);
// The ID trimmed; throws VelarionError when it does not look like one.
QString checkedManId(const QString &manId);

class ProfileSettings {
public:
    // profileId empty: the first profile.
    ProfileSettings(Settings &settings, QString profileId, LogFn log);

    static QString sectionFor(const QString &furtherProfileId);
    QString sectionOf(Setting key) const;

    // The stored text: a key created with the file reads as Settings::readSetting does (a
    // missing file is made first), any other as stored, empty when absent.
    QString read(Setting key);
    // Throws VelarionError when the file cannot be written, or for a number out of its bounds.
    void write(Setting key, const QString &value);
    void writeNumber(Setting key, int value);
    void writeFlag(Setting key, bool on);

    Pace pace();
    std::optional<int> dailyCap();  // none: no cap
    void setDailyCap(std::optional<int> cap);
    DailyWindow dailyWindow();
    void setDailyWindow(const DailyWindow &window);

    // The block list: the well-formed IDs each once; the rest logged once read.
    IdList blockedMen();
    static IdList parseBlockList(QStringView stored);  // on any thread
    void logRefusedEntries(Setting key, const QStringList &refused);

    // Absent: a further profile remembers, the first one does not.
    bool remembersTicks();
    QStringList tickedTemplates();
    void setTickedTemplates(const QStringList &codes);

    bool windowShown();
    void setWindowShown(bool shown) { writeFlag(Setting::windowShown, shown); }

private:
    // A whole number within the key's bounds; empty gives fallback, anything else is logged and
    // gives fallback.
    int wholeNumber(Setting key, int fallback);
    void logDamagedValue(Setting key, const QString &value);

    Settings &settings_;
    QString profileId_;
    LogFn log_;
};

#pragma once
// The settings file: a Windows INI beside the executable, read and written as the Windows
// private-profile functions do: in the ANSI code page, or in UTF-8 or UTF-16 when the file starts
// with that byte-order mark (and then written back in it, mark included); names and values trimmed
// of tab, LF, VT, FF, CR, space and ^Z; a section name runs to the last "]" of its line; one pair
// of matching quotes around a value is dropped. Section and key lookup ignore letter case and
// look only in the first section of a name; other lines are kept; every write replaces the
// file atomically (the new content goes to "<name>.saving-XXXXXX" beside it, which is renamed over
// it only when all of it reached the disk). Nothing is cached between calls.

#include <QSet>
#include <QString>
#include <QStringList>
#include <QTime>
#include <optional>
#include <vector>

// Every key the program knows, in one table: where it lives, what it holds, its default and
// bounds. A program-wide key lives in its own section. A profile's key lives in the section the
// table names for the first profile and in "GIRL.<ID>" for a further one (ProfileSettings works
// that out). The keys created with the file get their defaults, in table order, when the file
// is missing; the others take their default when absent or empty.
enum class Setting { girlId, password, sendWithPhoto, ageFrom, ageTo, keyPhrase, ivPhrase, siteBaseUrl, updateHost, makerUrl,
                     historyHost, historyPort, historyDatabase, historyUser, historyPassword, machineId,
                     machineHost, machineHistoryFile, historyKeepDays, profileList,
                     paceMin, paceMax, passPause, dailyCap, skipAnswered, blockedMen, windowStart, windowStop,
                     windowSchedule, rememberTicked, tickedTemplates, windowShown,
                     historySslMode, historyCaFile, machineName, leaseSeconds, skipAgencyWritten,
                     historyPasswordInKeyring, profilePasswordsInKeyring };

enum class SettingScope { program, profile };
enum class SettingType {
    text,
    secret,       // enciphered with the profile password's cipher
    listIndex,    // the index of an item of a window's list
    wholeNumber,  // from min to max
    flag,         // 0 or 1
    timeOfDay,    // HH:MM; empty: none
    idList,       // comma-separated
};

struct SettingKey {
    Setting id;
    SettingScope scope;
    QString section;
    QString key;
    SettingType type;
    QString defaultValue;
    int min = 0;  // a whole number's bounds
    int max = 0;
    bool createdWithFile = false;
};

// The settings file's name for the executable exePath: the GUI's name with ".ini"; the console
// shares it.
QString settingsFileNameFor(const QString &exePath);

const std::vector<SettingKey> &settingKeys();
const SettingKey &settingKey(Setting id);

// A whole-number key's value within its bounds; nothing for empty text or anything else.
std::optional<int> wholeNumberOf(Setting id, const QString &value);
// "HH:MM"; nothing for anything else.
std::optional<QTime> timeOfDayOf(const QString &value);

// A comma-separated list as stored, read once: its entries in order (trimmed; a blank one stays
// as empty text), the well-formed ones each once, and the entries that are not well-formed.
struct IdList {
    QStringList entries;
    QStringList ids;
    QSet<QString> set;
    QStringList refused;
};
IdList parseIdList(QStringView stored, bool (*wellFormed)(const QString &));

class Settings {
public:
    explicit Settings(QString iniPath);
    QString path() const { return iniPath; }

    // A missing section or key gives empty text; a missing file is first created with the defaults.
    QString readSetting(const QString &section, const QString &key);
    // Throws VelarionError (Failure::diskFull or Failure::notWritable) when the file cannot be
    // written; the file then stays as it was.
    void writeSetting(const QString &section, const QString &key, const QString &value);
    // The stored value, or fallback when the key is absent or empty. Never creates the file.
    QString readOr(const QString &section, const QString &key, const QString &fallback) const;

    // A program-wide key of the table (or one of the first profile's): a key created with the
    // file as readSetting reads it, any other through readOr with its default.
    QString read(Setting id);
    // Throws VelarionError when the file cannot be written.
    void write(Setting id, const QString &value);

    // A stray temporary file of an interrupted write ("<name>.saving-" and six letters or digits)
    // is removed; nothing else is touched.
    void removeStaleTemporaryFiles() const;

private:
    QString iniPath;
};

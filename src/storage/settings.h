#pragma once
// The settings file: a Windows INI beside the executable, read and written as the Windows
// private-profile functions do: in the ANSI code page, or in UTF-8 or UTF-16 when the file starts
// with that byte-order mark (and then written back in it, mark included); names and values trimmed
// of tab, LF, VT, FF, CR, space and ^Z; a section name runs to the last "]" of its line; one pair
// of matching quotes around a value is dropped. Section and key lookup ignore letter case and
// look only in the first section of a name; other lines are kept; every write replaces the
// file atomically (the new content goes to "<name>.saving-XXXXXX" beside it, which is renamed over
// it only when all of it reached the disk). Nothing is cached between calls.

#include <QString>
#include <vector>

// Every key the program knows, in one table: where it lives, its default, and whether the
// program writes it. The written keys are created with their defaults, in table order, when
// the file is missing; the others are only read and take their default when absent or empty.
enum class Setting { girlId, password, sendWithPhoto, ageFrom, ageTo, keyPhrase, ivPhrase, siteBaseUrl, updateHost, makerUrl,
                     historyHost, historyPort, historyDatabase, historyUser, historyPassword, machineId,
                     machineHost, machineHistoryFile };

struct SettingKey {
    Setting id;
    QString section;
    QString key;
    QString defaultValue;
    bool written;
};

// The settings file's name for the executable exePath: the GUI's name with ".ini"; the console
// shares it.
QString settingsFileNameFor(const QString &exePath);

const std::vector<SettingKey> &settingKeys();
const SettingKey &settingKey(Setting id);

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

    // A key of the table: a written key as readSetting reads it, any other through readOr
    // with its default.
    QString read(Setting id);
    // Writes a key the program writes; throws VelarionError for the others.
    void write(Setting id, const QString &value);

    // A stray temporary file of an interrupted write ("<name>.saving-" and six letters or digits)
    // is removed; nothing else is touched.
    void removeStaleTemporaryFiles() const;

private:
    QString iniPath;
};

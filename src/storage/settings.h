#pragma once
// The settings file: a Windows-style INI beside the executable, in the ANSI code page.
// Section and key lookup ignore letter case; other lines are kept; every write replaces the
// file atomically (temporary file, then rename). Nothing is cached between calls.

#include <QString>
#include <vector>

struct SettingDefault {
    QString section;
    QString key;
    QString value;
};

// Written, in this order, when the file is missing.
const std::vector<SettingDefault> &settingDefaults();

class Settings {
public:
    explicit Settings(QString iniPath);
    QString path() const { return iniPath; }

    // A missing section or key gives empty text; a missing file is first created with the defaults.
    QString readSetting(const QString &section, const QString &key);
    // Throws VelarionError when the file cannot be written.
    void writeSetting(const QString &section, const QString &key, const QString &value);
    // The stored value, or fallback when the key is absent or empty. Never creates the file.
    QString readOr(const QString &section, const QString &key, const QString &fallback) const;

private:
    QString iniPath;
};

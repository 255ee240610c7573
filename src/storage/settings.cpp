#include "storage/settings.h"

#include "core/codepage.h"
#include "core/errors.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>

const std::vector<SettingDefault> &settingDefaults()
{
    static const std::vector<SettingDefault> defaults = {
        {QStringLiteral("GIRL"), QStringLiteral("girlId"), QString()},
        {QStringLiteral("GIRL"), QStringLiteral("password"), QString()},
        {QStringLiteral("OTHER"), QStringLiteral("sendWithPhoto"), QStringLiteral("0")},
        {QStringLiteral("OTHER"), QStringLiteral("ageFrom"), QStringLiteral("0")},
        {QStringLiteral("OTHER"), QStringLiteral("ageTo"), QStringLiteral("81")},
    };
    return defaults;
}

namespace {

QStringList readLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString text = fromAnsi(file.readAll());
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    QStringList lines = text.split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// The section name of a "[name]" line, or nothing.
std::optional<QString> sectionOf(const QString &line)
{
    const QString t = line.trimmed();
    if (t.size() >= 2 && t.startsWith(u'[') && t.endsWith(u']'))
        return t.mid(1, t.size() - 2).trimmed();
    return std::nullopt;
}

// The key of a "key=value" line, or nothing.
std::optional<QString> keyOf(const QString &line)
{
    const qsizetype eq = line.indexOf(u'=');
    if (eq < 0 || line.trimmed().startsWith(u';'))
        return std::nullopt;
    return line.left(eq).trimmed();
}

bool sameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Index of the key's line inside section, and the index after the section's last line.
struct Location {
    qsizetype sectionLine = -1;
    qsizetype keyLine = -1;
    qsizetype insertAt = -1;
};

Location locate(const QStringList &lines, const QString &section, const QString &key)
{
    Location at;
    bool inside = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (const auto name = sectionOf(lines[i])) {
            inside = at.sectionLine < 0 && sameName(*name, section);
            if (inside)
                at.sectionLine = at.insertAt = i;
            continue;
        }
        if (!inside)
            continue;
        if (!lines[i].trimmed().isEmpty())
            at.insertAt = i;
        const auto k = keyOf(lines[i]);
        if (k && at.keyLine < 0 && sameName(*k, key))
            at.keyLine = i;
    }
    if (at.insertAt >= 0)
        ++at.insertAt;
    return at;
}

// A value must stay on its own line.
QString oneLine(QString value)
{
    value.replace(u'\r', u' ');
    value.replace(u'\n', u' ');
    return value;
}

} // namespace

Settings::Settings(QString path) : iniPath(std::move(path)) {}

QString Settings::readOr(const QString &section, const QString &key, const QString &fallback) const
{
    const QStringList lines = readLines(iniPath);
    const Location at = locate(lines, section, key);
    if (at.keyLine < 0)
        return fallback;
    const QString &line = lines[at.keyLine];
    const QString value = line.mid(line.indexOf(u'=') + 1).trimmed();
    return value.isEmpty() ? fallback : value;
}

QString Settings::readSetting(const QString &section, const QString &key)
{
    if (!QFileInfo::exists(iniPath)) {
        for (const SettingDefault &d : settingDefaults())
            writeSetting(d.section, d.key, d.value);
    }
    return readOr(section, key, QString());
}

void Settings::writeSetting(const QString &section, const QString &key, const QString &value)
{
    QStringList lines = readLines(iniPath);
    const Location at = locate(lines, section, key);
    const QString entry = key + u'=' + oneLine(value);
    if (at.keyLine >= 0) {
        lines[at.keyLine] = entry;
    } else if (at.sectionLine >= 0) {
        lines.insert(at.insertAt, entry);
    } else {
        lines << u'[' + section + u']' << entry;
    }

    QSaveFile file(iniPath);
    if (!file.open(QIODevice::WriteOnly))
        throw VelarionError(QStringLiteral("Cannot write the settings file %1: %2").arg(iniPath, file.errorString()));
    file.write(toAnsi(lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")));
    if (!file.commit())
        throw VelarionError(QStringLiteral("Cannot write the settings file %1: %2").arg(iniPath, file.errorString()));
}

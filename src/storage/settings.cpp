#include "storage/settings.h"

#include "core/codepage.h"
#include "core/errors.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStorageInfo>
#include <QStringList>

#include <filesystem>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

const std::vector<SettingKey> &settingKeys()
{
    static const std::vector<SettingKey> keys = {
        {Setting::girlId, QStringLiteral("GIRL"), QStringLiteral("girlId"), QString(), true},
        {Setting::password, QStringLiteral("GIRL"), QStringLiteral("password"), QString(), true},
        {Setting::sendWithPhoto, QStringLiteral("OTHER"), QStringLiteral("sendWithPhoto"), QStringLiteral("0"), true},
        {Setting::ageFrom, QStringLiteral("OTHER"), QStringLiteral("ageFrom"), QStringLiteral("0"), true},
        {Setting::ageTo, QStringLiteral("OTHER"), QStringLiteral("ageTo"), QStringLiteral("81"), true},
        {Setting::keyPhrase, QStringLiteral("CIPHER"), QStringLiteral("keyPhrase"), QStringLiteral("Hq4tNw8xPa"), false},
        {Setting::ivPhrase, QStringLiteral("CIPHER"), QStringLiteral("ivPhrase"), QStringLiteral("5092746183"), false},
        {Setting::siteBaseUrl, QStringLiteral("SITE"), QStringLiteral("baseUrl"), QStringLiteral("http://lady.example.com"), false},
        {Setting::updateHost, QStringLiteral("UPDATE"), QStringLiteral("host"), QStringLiteral("update.example.net"), false},
        {Setting::makerUrl, QStringLiteral("LINK"), QStringLiteral("makerUrl"), QStringLiteral("www.example.org"), false},
    };
    return keys;
}

const SettingKey &settingKey(Setting id)
{
    for (const SettingKey &k : settingKeys()) {
        if (k.id == id)
            return k;
    }
    Q_UNREACHABLE();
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

// A name beside path for the new content: path + ".saving-" and six random letters or digits.
QString temporaryNameFor(const QString &path)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString name = path + QStringLiteral(".saving-");
    for (int i = 0; i < 6; ++i)
        name += QLatin1Char(alphabet[QRandomGenerator::global()->bounded(int(sizeof alphabet) - 1)]);
    return name;
}

std::filesystem::path nativePath(const QString &path)
{
#ifdef Q_OS_WIN
    return path.toStdWString();
#else
    return QFile::encodeName(path).toStdString();
#endif
}

bool syncToDisk(QFile &file)
{
#ifdef Q_OS_WIN
    return _commit(file.handle()) == 0;
#else
    return ::fsync(file.handle()) == 0;
#endif
}

// Why the new content did not reach the disk: the disk is full, or the file cannot be written.
Failure writeFailureIn(const QString &folder, qint64 size)
{
    const QStorageInfo volume(folder);
    const bool full = volume.isValid() && volume.bytesAvailable() < size + qMax(volume.blockSize(), 4096);
    return full ? Failure::diskFull : Failure::notWritable;
}

[[noreturn]] void writeFailed(const QString &path, const QString &reason, qint64 size)
{
    throw VelarionError(QStringLiteral("Cannot write the settings file %1: %2").arg(QDir::toNativeSeparators(path), reason),
                        writeFailureIn(QFileInfo(path).absolutePath(), size));
}

// Writes bytes to a new file beside path and renames it over path only when every byte reached
// the disk, so a full disk or a failing write leaves the old file as it was.
void replaceFile(const QString &path, const QByteArray &bytes)
{
    const QFileInfo target(path);
    const QString finalPath = target.isSymLink() ? target.symLinkTarget() : path;
    QFile file;
    for (int attempt = 0; attempt < 16 && !file.isOpen(); ++attempt) {
        file.setFileName(temporaryNameFor(finalPath));
        file.open(QIODevice::WriteOnly | QIODevice::NewOnly);
    }
    if (!file.isOpen())
        writeFailed(path, file.errorString(), bytes.size());
    if (QFileInfo::exists(finalPath))
        file.setPermissions(QFile::permissions(finalPath));
    QString reason;
    if (file.write(bytes) != bytes.size() || !file.flush())
        reason = file.errorString();
    else if (!syncToDisk(file))
        reason = qt_error_string();
    file.close();
    if (reason.isEmpty() && file.error() != QFileDevice::NoError)
        reason = file.errorString();
    if (!reason.isEmpty()) {
        file.remove();
        writeFailed(path, reason, bytes.size());
    }
    std::error_code failure;
    std::filesystem::rename(nativePath(file.fileName()), nativePath(finalPath), failure);
    if (failure) {
        file.remove();
        writeFailed(path, QString::fromStdString(failure.message()), bytes.size());
    }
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
        for (const SettingKey &k : settingKeys()) {
            if (k.written)
                writeSetting(k.section, k.key, k.defaultValue);
        }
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

    replaceFile(iniPath, toAnsi(lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")));
}

QString Settings::read(Setting id)
{
    const SettingKey &k = settingKey(id);
    return k.written ? readSetting(k.section, k.key) : readOr(k.section, k.key, k.defaultValue);
}

void Settings::write(Setting id, const QString &value)
{
    const SettingKey &k = settingKey(id);
    if (!k.written)
        throw VelarionError(QStringLiteral("the setting %1/%2 is read only").arg(k.section, k.key));
    writeSetting(k.section, k.key, value);
}

QString settingsFileNameFor(const QString &exePath)
{
    QString base = QFileInfo(exePath).completeBaseName();
    if (base.endsWith(QStringLiteral("-console")))
        base.chop(8);
    return base + QStringLiteral(".ini");
}

void Settings::removeStaleTemporaryFiles() const
{
    // Only the names replaceFile makes: any other file beside the settings is the operator's.
    const QFileInfo ini(iniPath);
    static const QRegularExpression ours(QStringLiteral("^\\.saving-[A-Za-z0-9]{6}$"));
    const QStringList candidates = ini.dir().entryList({ini.fileName() + QStringLiteral(".saving-*")},
                                                       QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : candidates) {
        if (ours.match(name.mid(ini.fileName().size())).hasMatch())
            QFile::remove(ini.dir().filePath(name));
    }
}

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
#include <optional>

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
        // The agency's history server; no host: the history stays in the local file. The password
        // is stored with the profile password's cipher.
        {Setting::historyHost, QStringLiteral("HISTORY"), QStringLiteral("host"), QString(), false},
        {Setting::historyPort, QStringLiteral("HISTORY"), QStringLiteral("port"), QStringLiteral("5432"), false},
        {Setting::historyDatabase, QStringLiteral("HISTORY"), QStringLiteral("database"), QString(), false},
        {Setting::historyUser, QStringLiteral("HISTORY"), QStringLiteral("user"), QString(), false},
        {Setting::historyPassword, QStringLiteral("HISTORY"), QStringLiteral("password"), QString(), false},
        // Made once, at the first start with a history server, and written then: names this
        // program folder's rows.
        {Setting::machineId, QStringLiteral("HISTORY"), QStringLiteral("machineId"), QString(), false},
        // Where the machine ID was last used: the same ID seen on another host or with another
        // history file is a copy of the folder, which then gets an ID of its own.
        {Setting::machineHost, QStringLiteral("HISTORY"), QStringLiteral("machineHost"), QString(), false},
        {Setting::machineHistoryFile, QStringLiteral("HISTORY"), QStringLiteral("machineHistoryFile"), QString(), false},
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

// How the file's text is stored: the byte-order mark it starts with decides, as it does for the
// Windows private-profile functions; a file without one is in the ANSI code page.
enum class TextEncoding { ansi, utf8, utf16le, utf16be };

// The lines are views into the decoded text, so a long value is not copied once per line
// split and once per lookup.
struct SettingsText {
    TextEncoding encoding = TextEncoding::ansi;
    QString decoded;
    QList<QStringView> lines;
};

const QByteArray utf8Mark = QByteArrayLiteral("\xEF\xBB\xBF");
const QByteArray utf16leMark = QByteArrayLiteral("\xFF\xFE");
const QByteArray utf16beMark = QByteArrayLiteral("\xFE\xFF");

// The characters Windows trims around names and values: tab, LF, VT, FF, CR, space and ^Z.
bool isProfileSpace(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x09 && u <= 0x0D) || u == 0x20 || u == 0x1A;
}

QStringView trimmedProfile(QStringView text)
{
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && isProfileSpace(text[from]))
        ++from;
    while (to > from && isProfileSpace(text[to - 1]))
        --to;
    return text.sliced(from, to - from);
}

// Windows keeps names and values as C strings: a NUL ends them.
QStringView upToNul(QStringView text)
{
    const qsizetype nul = text.indexOf(QChar(0));
    return nul < 0 ? text : text.first(nul);
}

QString fromUtf16(QByteArrayView bytes, bool bigEndian)
{
    QString text(bytes.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const auto high = uchar(bytes[2 * i + (bigEndian ? 0 : 1)]);
        const auto low = uchar(bytes[2 * i + (bigEndian ? 1 : 0)]);
        text[i] = QChar(char16_t(high << 8 | low));
    }
    return text;
}

QByteArray toUtf16(const QString &text, bool bigEndian)
{
    QByteArray bytes;
    bytes.reserve(text.size() * 2);
    for (const QChar c : text) {
        const char high = char(c.unicode() >> 8);
        const char low = char(c.unicode() & 0xFF);
        bytes += bigEndian ? high : low;
        bytes += bigEndian ? low : high;
    }
    return bytes;
}

// A line ends at LF; a CR ends one only where no LF follows anywhere in the file, so files with
// CR line ends read as they do on Windows.
QList<QStringView> splitLines(QStringView text)
{
    QList<QStringView> lines;
    qsizetype from = 0;
    bool lfLeft = true;  // once no LF follows, the search for one is not repeated for every line
    while (from < text.size()) {
        qsizetype end = lfLeft ? text.indexOf(u'\n', from) : -1;
        lfLeft = end >= 0;
        if (end < 0)
            end = text.indexOf(u'\r', from);
        if (end < 0)
            end = text.size();
        QStringView line = text.sliced(from, end - from);
        if (end < text.size() && text[end] == u'\n' && line.endsWith(u'\r'))
            line.chop(1);
        lines << line;
        from = end + 1;
    }
    return lines;
}

SettingsText readText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    SettingsText text;
    QString &decoded = text.decoded;
    if (bytes.startsWith(utf8Mark)) {
        text.encoding = TextEncoding::utf8;
        decoded = QString::fromUtf8(bytes.sliced(utf8Mark.size()));
    } else if (bytes.startsWith(utf16leMark)) {
        text.encoding = TextEncoding::utf16le;
        decoded = fromUtf16(QByteArrayView(bytes).sliced(utf16leMark.size()), false);
    } else if (bytes.startsWith(utf16beMark)) {
        text.encoding = TextEncoding::utf16be;
        decoded = fromUtf16(QByteArrayView(bytes).sliced(utf16beMark.size()), true);
    } else {
        decoded = fromAnsi(bytes);
    }
    text.lines = splitLines(decoded);
    return text;
}

// The file as written back: lines end in CRLF, in the encoding (and with the mark) it was read in.
QByteArray encodeText(const SettingsText &text)
{
    QString joined;
    joined.reserve(text.decoded.size() + 2 * text.lines.size() + 64);
    for (const QStringView line : text.lines) {
        joined += line;
        joined += QStringLiteral("\r\n");
    }
    switch (text.encoding) {
    case TextEncoding::utf8:
        return utf8Mark + joined.toUtf8();
    case TextEncoding::utf16le:
        return utf16leMark + toUtf16(joined, false);
    case TextEncoding::utf16be:
        return utf16beMark + toUtf16(joined, true);
    case TextEncoding::ansi:
        break;
    }
    return toAnsi(joined);
}

// One line as Windows parses it, after trimming: "[" name "]" (the name runs to the last "]",
// whatever follows it is ignored), a key with or without "=" value, or nothing. Comments have
// no rule of their own: ";x=1" is a key named ";x" that no lookup asks for.
struct ProfileLine {
    enum Kind { blank, section, key } kind = blank;
    QStringView name;
    std::optional<QStringView> value;
};

ProfileLine parseLine(QStringView line)
{
    const QStringView text = trimmedProfile(line);
    if (text.isEmpty())
        return {};
    if (text.startsWith(u'[')) {
        const qsizetype close = text.lastIndexOf(u']');
        if (close > 0)
            return {ProfileLine::section, upToNul(text.sliced(1, close - 1)), std::nullopt};
    }
    const qsizetype eq = text.indexOf(u'=');
    if (eq < 0)
        return {ProfileLine::key, upToNul(text), std::nullopt};
    return {ProfileLine::key, upToNul(trimmedProfile(text.first(eq))), upToNul(trimmedProfile(text.sliced(eq + 1)))};
}

// One matching pair of quotes around a value is not part of it.
QString withoutQuotes(const QString &value)
{
    const bool quoted = value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'')
                        && value.back() == value.front();
    return quoted ? value.sliced(1, value.size() - 2) : value;
}

bool sameName(QStringView a, QStringView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Index of the key's line inside the first section of that name, and the index after the
// section's last key line.
struct Location {
    qsizetype sectionLine = -1;
    qsizetype keyLine = -1;
    qsizetype insertAt = -1;
    std::optional<QString> value;
};

Location locate(const QList<QStringView> &lines, const QString &section, const QString &key)
{
    Location at;
    bool inside = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const ProfileLine line = parseLine(lines[i]);
        if (line.kind == ProfileLine::section) {
            inside = at.sectionLine < 0 && sameName(line.name, section);
            if (inside)
                at.sectionLine = at.insertAt = i;
            continue;
        }
        if (!inside || line.kind != ProfileLine::key)
            continue;
        at.insertAt = i;
        if (at.keyLine < 0 && sameName(line.name, key)) {
            at.keyLine = i;
            if (line.value)
                at.value = line.value->toString();
        }
    }
    if (at.insertAt >= 0)
        ++at.insertAt;
    return at;
}

// The program hands values to Windows through the ANSI entry points, so a file in Unicode still
// gives and takes only what the ANSI code page holds.
QString throughAnsi(const QString &text, TextEncoding encoding)
{
    return encoding == TextEncoding::ansi ? text : fromAnsi(toAnsi(text));
}

// A value must stay on its own line.
QString oneLine(QString value)
{
    value.replace(u'\r', u' ');
    value.replace(u'\n', u' ');
    return value;
}

// The value as Windows stores it: up to a NUL, without leading blanks.
QString storedValue(const QString &value, TextEncoding encoding)
{
    const QString stored = throughAnsi(upToNul(oneLine(value)).toString(), encoding);
    qsizetype from = 0;
    while (from < stored.size() && isProfileSpace(stored[from]))
        ++from;
    return stored.sliced(from);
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
    const SettingsText text = readText(iniPath);
    const Location at = locate(text.lines, section, key);
    const QString value = throughAnsi(withoutQuotes(at.value.value_or(QString())), text.encoding);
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
    SettingsText text = readText(iniPath);
    QList<QStringView> &lines = text.lines;
    const Location at = locate(lines, section, key);
    const QString entry = key + u'=' + storedValue(value, text.encoding);
    const QString header = u'[' + section + u']';
    if (at.keyLine >= 0) {
        lines[at.keyLine] = entry;
    } else if (at.sectionLine >= 0) {
        lines.insert(at.insertAt, entry);
    } else {
        lines << header << entry;
    }

    replaceFile(iniPath, encodeText(text));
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

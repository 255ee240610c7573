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
#include <limits>
#include <optional>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

constexpr SettingScope program = SettingScope::program;
constexpr SettingScope profile = SettingScope::profile;
constexpr int longestPauseSeconds = 24 * 3600;
constexpr int mostMailsADay = 1000000;
constexpr int noBound = std::numeric_limits<int>::max();

} // namespace

const std::vector<SettingKey> &settingKeys()
{
    using T = SettingType;
    const auto s = [](const char16_t *text) { return QString::fromUtf16(text); };
    static const std::vector<SettingKey> keys = {
        {Setting::girlId, profile, s(u"GIRL"), s(u"girlId"), T::text, {}, 0, 0, true},
        {Setting::password, profile, s(u"GIRL"), s(u"password"), T::secret, {}, 0, 0, true},
        // Indexes of the window's lists: the list takes what it holds.
        {Setting::sendWithPhoto, profile, s(u"OTHER"), s(u"sendWithPhoto"), T::listIndex, s(u"0"), 0, 0, true},
        {Setting::ageFrom, profile, s(u"OTHER"), s(u"ageFrom"), T::listIndex, s(u"0"), 0, 0, true},
        {Setting::ageTo, profile, s(u"OTHER"), s(u"ageTo"), T::listIndex, s(u"81"), 0, 0, true},
        {Setting::keyPhrase, program, s(u"CIPHER"), s(u"keyPhrase"), T::text, s(u"Hq4tNw8xPa")},
        {Setting::ivPhrase, program, s(u"CIPHER"), s(u"ivPhrase"), T::text, s(u"5092746183")},
        {Setting::siteBaseUrl, program, s(u"SITE"), s(u"baseUrl"), T::text, s(u"http://lady.example.com")},
        {Setting::updateHost, program, s(u"UPDATE"), s(u"host"), T::text, s(u"update.example.net")},
        {Setting::makerUrl, program, s(u"LINK"), s(u"makerUrl"), T::text, s(u"www.example.org")},
        // The agency's history server; no host: the history stays in the local file.
        {Setting::historyHost, program, s(u"HISTORY"), s(u"host"), T::text, {}},
        {Setting::historyPort, program, s(u"HISTORY"), s(u"port"), T::wholeNumber, s(u"5432"), 1, 65535},
        {Setting::historyDatabase, program, s(u"HISTORY"), s(u"database"), T::text, {}},
        {Setting::historyUser, program, s(u"HISTORY"), s(u"user"), T::text, {}},
        {Setting::historyPassword, program, s(u"HISTORY"), s(u"password"), T::secret, {}},
        // Made once, at the first start with a history server, and written then: names this
        // program folder's rows.
        {Setting::machineId, program, s(u"HISTORY"), s(u"machineId"), T::text, {}},
        // Where the machine ID was last used: the same ID seen on another host or with another
        // history file is a copy of the folder, which then gets an ID of its own.
        {Setting::machineHost, program, s(u"HISTORY"), s(u"machineHost"), T::text, {}},
        {Setting::machineHistoryFile, program, s(u"HISTORY"), s(u"machineHistoryFile"), T::text, {}},
        // Attempts older than that many days are removed at start-up; absent or 0: all are kept.
        {Setting::historyKeepDays, program, s(u"HISTORY"), s(u"keepDays"), T::wholeNumber, {}, 0, noBound},
        // The further profiles the operator keeps open.
        {Setting::profileList, program, s(u"PROFILES"), s(u"list"), T::idList, {}},
        // Pace and choice of men, read at each run's start: seconds between attempts (the two
        // bounds of a random pause) and between passes, mails a day (empty: no cap), men
        // answered finally today skipped, men never mailed.
        {Setting::paceMin, profile, s(u"GIRL"), s(u"paceMin"), T::wholeNumber, s(u"0"), 0, longestPauseSeconds},
        {Setting::paceMax, profile, s(u"GIRL"), s(u"paceMax"), T::wholeNumber, s(u"0"), 0, longestPauseSeconds},
        {Setting::passPause, profile, s(u"GIRL"), s(u"passPause"), T::wholeNumber, s(u"0"), 0, longestPauseSeconds},
        {Setting::dailyCap, profile, s(u"GIRL"), s(u"dailyCap"), T::wholeNumber, {}, 0, mostMailsADay},
        {Setting::skipAnswered, profile, s(u"GIRL"), s(u"skipAnswered"), T::flag, s(u"0"), 0, 1},
        {Setting::blockedMen, profile, s(u"GIRL"), s(u"blockedMen"), T::idList, {}},
        // The daily window; both empty: off.
        {Setting::windowStart, profile, s(u"GIRL"), s(u"windowStart"), T::timeOfDay, {}},
        {Setting::windowStop, profile, s(u"GIRL"), s(u"windowStop"), T::timeOfDay, {}},
        // Days of the week or more ranges a day ("Пн-Пт 10:00-14:00 16:00-20:00"); when set, it
        // is the window and the two times are empty.
        {Setting::windowSchedule, profile, s(u"GIRL"), s(u"windowSchedule"), T::text, {}},
        // The ticked templates remembered by code and ticked again after a retrieval. Absent, a
        // further profile remembers them: the first one only once the operator turns it on.
        {Setting::rememberTicked, profile, s(u"GIRL"), s(u"rememberTicked"), T::flag, s(u"0"), 0, 1},
        {Setting::tickedTemplates, profile, s(u"GIRL"), s(u"tickedTemplates"), T::idList, {}},
        // A further profile's window was shown when last seen; the next start shows it again.
        {Setting::windowShown, profile, s(u"GIRL"), s(u"windowShown"), T::flag, s(u"0"), 0, 1},
        // How the agency's server is spoken to: libpq's sslmode (empty: verify-full with a CA file
        // and require without one, for a host other than this machine) and the CA file that
        // vouches for the server's certificate.
        {Setting::historySslMode, program, s(u"HISTORY"), s(u"sslmode"), T::text, {}},
        {Setting::historyCaFile, program, s(u"HISTORY"), s(u"caFile"), T::text, {}},
        // The name the agency's reports give this machine (an operator's or a desk's); empty:
        // the host name.
        {Setting::machineName, program, s(u"HISTORY"), s(u"machineName"), T::text, {}},
        // A profile open here is held on the agency's server; a holder silent for that long has
        // let it go.
        {Setting::leaseSeconds, program, s(u"HISTORY"), s(u"leaseSeconds"), T::wholeNumber, s(u"120"), 10, longestPauseSeconds},
        // Men mailed today by any profile of the agency, or at their daily limit, are skipped.
        {Setting::skipAgencyWritten, profile, s(u"GIRL"), s(u"skipAgencyWritten"), T::flag, s(u"0"), 0, 1},
        // The server's password is in the system's keyring ([HISTORY] password is then empty).
        {Setting::historyPasswordInKeyring, program, s(u"HISTORY"), s(u"passwordInKeyring"), T::flag, s(u"0"), 0, 1},
        // The profiles' passwords go to the system's keyring; off, they stay enciphered in this
        // file, which copies on Windows can share.
        {Setting::profilePasswordsInKeyring, program, s(u"PROFILES"), s(u"passwordsInKeyring"), T::flag, s(u"0"), 0, 1},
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
            if (k.createdWithFile)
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
        // The file would come out byte for byte as it is: a Start, which saves the login, then
        // costs no write to the disk.
        if (lines[at.keyLine] == entry)
            return;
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
    return k.createdWithFile ? readSetting(k.section, k.key) : readOr(k.section, k.key, k.defaultValue);
}

void Settings::write(Setting id, const QString &value)
{
    const SettingKey &k = settingKey(id);
    writeSetting(k.section, k.key, value);
}

std::optional<int> wholeNumberOf(Setting id, const QString &value)
{
    const SettingKey &k = settingKey(id);
    bool ok = false;
    const int n = value.trimmed().toInt(&ok);
    return ok && n >= k.min && n <= k.max ? std::optional<int>(n) : std::nullopt;
}

std::optional<QTime> timeOfDayOf(const QString &value)
{
    const QTime t = QTime::fromString(value.trimmed(), QStringLiteral("HH:mm"));
    return t.isValid() ? std::optional<QTime>(t) : std::nullopt;
}

IdList parseIdList(QStringView stored, bool (*wellFormed)(const QString &))
{
    IdList list;
    const qsizetype entries = stored.count(u',') + 1;
    list.ids.reserve(entries);
    list.set.reserve(entries);
    for (const QStringView token : stored.tokenize(u',', Qt::SkipEmptyParts)) {
        const QString entry = token.trimmed().toString();
        list.entries << entry;
        if (!wellFormed(entry))
            list.refused << entry;
        else if (!list.set.contains(entry)) {
            list.set.insert(entry);
            list.ids << entry;
        }
    }
    return list;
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

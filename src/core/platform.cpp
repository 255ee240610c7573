/*
 * Holds the core's platform helpers. They read a file's version from a Windows version resource or
 * from a stamp array defined here. They also move, hard-link or copy files, append to files, take
 * exclusive lock files and set process memory options. Windows and POSIX each get their own
 * linking, replacing moves, appends, locks and memory protection, chosen at compile time. Version
 * reading, plain moves, link-or-copy and the folder probe are shared.
 */
#include "platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

// Our build stamps this into every binary that links the core; getFileVersion finds it.
// The marker is split so the search code never matches its own literal. Nothing refers to it,
// so the compiler and the linker are told to keep it.
#if defined(_MSC_VER) && !defined(__clang__)
#define VELARION_KEEP
#if defined(_M_IX86)
#pragma comment(linker, "/include:_velarionVersionStamp")  // 32-bit C names carry an underscore
#else
#pragma comment(linker, "/include:velarionVersionStamp")
#endif
#else
#define VELARION_KEEP __attribute__((used))
#endif
extern "C" {
extern const char velarionVersionStamp[];
// The stamp reads marker, version, then @@; versionFromStamp finds the marker and reads up to the
// next @@.
VELARION_KEEP const char velarionVersionStamp[] = "@@VELARION" "-FILE-VERSION@@" VELARION_VERSION "@@";
}

namespace {

const QByteArray stampMarker = QByteArray("@@VELARION") + "-FILE-VERSION@@";

bool parseFourNumbers(const QByteArray &text, quint16 out[4])
{
    const QList<QByteArray> parts = text.split('.');
    if (parts.size() != 4)
        return false;
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        const uint v = parts[i].toUInt(&ok);
        if (!ok || v > 0xFFFF || parts[i].isEmpty())
            return false;
        out[i] = quint16(v);
    }
    return true;
}

bool versionFromStamp(const QByteArray &bytes, quint16 out[4])
{
    qsizetype pos = 0;
    while ((pos = bytes.indexOf(stampMarker, pos)) >= 0) {
        pos += stampMarker.size();
        const qsizetype end = bytes.indexOf("@@", pos);
        // The version text must be non-empty and at most 23 bytes, the length of
        // 65535.65535.65535.65535. A marker followed by anything else is skipped, and the search
        // goes on past it.
        if (end > pos && end - pos <= 23 && parseFourNumbers(bytes.mid(pos, end - pos), out))
            return true;
    }
    return false;
}

quint32 readLE32(const QByteArray &b, qsizetype at)
{
    return quint32(uchar(b[at])) | quint32(uchar(b[at + 1])) << 8 | quint32(uchar(b[at + 2])) << 16
        | quint32(uchar(b[at + 3])) << 24;
}

// VS_FIXEDFILEINFO follows the UTF-16 key "VS_VERSION_INFO" of a PE version resource;
// its signature is 0xFEEF04BD, then the struct version, then the file version words.
bool versionFromPe(const QByteArray &bytes, quint16 out[4])
{
    // Only data starting with MZ, the header of a DOS or Windows executable, is searched.
    if (!bytes.startsWith("MZ"))
        return false;
    // The key as UTF-16 bytes without a terminator: 15 characters of 2 bytes each make 30.
    const QByteArray key = QByteArray::fromRawData(reinterpret_cast<const char *>(u"VS_VERSION_INFO"), 30);
    qsizetype pos = bytes.indexOf(key);
    if (pos < 0)
        return false;
    const QByteArray signature("\xBD\x04\xEF\xFE", 4);
    const qsizetype sig = bytes.indexOf(signature, pos + key.size());
    // The signature must follow the key within 64 bytes and leave room for the 16 bytes read from
    // it; otherwise no version is taken.
    if (sig < 0 || sig - pos > 64 || sig + 16 > bytes.size())
        return false;
    // The words at offsets 8 and 12 hold the four parts, high half first: 0x00010002 then
    // 0x00030004 give 1, 2, 3, 4.
    const quint32 ms = readLE32(bytes, sig + 8);
    const quint32 ls = readLE32(bytes, sig + 12);
    out[0] = quint16(ms >> 16);
    out[1] = quint16(ms & 0xFFFF);
    out[2] = quint16(ls >> 16);
    out[3] = quint16(ls & 0xFFFF);
    return true;
}

QString formatVersion(QString format, const quint16 v[4])
{
    QString result;
    int n = 0;
    for (qsizetype i = 0; i < format.size(); ++i) {
        if (format[i] == u'%' && i + 1 < format.size() && format[i + 1] == u'd' && n < 4) {
            result += QString::number(v[n++]);
            ++i;
        } else {
            result += format[i];
        }
    }
    return result;
}

} // namespace

QString fileVersionFromBytes(const QByteArray &bytes, const QString &format)
{
    quint16 v[4];
    // A PE version resource wins over the stamp when both are present; if neither is found, the
    // result is an empty string.
    if (versionFromPe(bytes, v) || versionFromStamp(bytes, v))
        return formatVersion(format, v);
    return {};
}

QString getFileVersion(const QString &fileName, const QString &format)
{
    QFile file(fileName.isEmpty() ? runningExecutablePath() : fileName);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Map instead of reading: executables can be large and this runs at start-up.
    const qint64 size = file.size();
    // An empty file is not mapped. When the file is empty or mapping fails, its bytes are read
    // into memory instead.
    uchar *data = size > 0 ? file.map(0, size) : nullptr;
    if (!data)
        return fileVersionFromBytes(file.readAll(), format);
    // fromRawData wraps the mapping without copying, so the result must be built before unmap.
    const QString result = fileVersionFromBytes(
        QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size)), format);
    file.unmap(data);
    return result;
}

void deleteFileSilently(const QString &path)
{
    QFileInfo info(path);
    // A symbolic link to a folder is removed as a link and not followed into its contents.
    if (info.isDir() && !info.isSymLink())
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
}

bool canWriteToFolder(const QString &folder)
{
    QString probe = folder;
    if (!probe.endsWith(u'/') && !probe.endsWith(u'\\'))
        probe += u'/';
    probe += QStringLiteral("chk.tmp");
    QFile file(probe);
    // NewOnly fails when chk.tmp already exists, so an existing file of that name is never
    // overwritten or removed; in that case the folder is reported as not writable.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    file.close();
    file.remove();
    return true;
}

bool moveFilePlain(const QString &from, const QString &to)
{
    if (QFileInfo::exists(to))
        return false;
    return QFile::rename(from, to);
}

QString runningExecutablePath()
{
    return QCoreApplication::applicationFilePath();
}

#ifdef Q_OS_WIN
#include <windows.h>

namespace {

const wchar_t *nativePath(const QString &path)
{
    return reinterpret_cast<const wchar_t *>(path.utf16());
}

bool makeHardLink(const QString &from, const QString &to)
{
    return CreateHardLinkW(nativePath(QDir::toNativeSeparators(to)), nativePath(QDir::toNativeSeparators(from)),
                           nullptr)
        != 0;
}

} // namespace

bool moveFileReplacing(const QString &from, const QString &to)
{
    return MoveFileExW(nativePath(QDir::toNativeSeparators(from)), nativePath(QDir::toNativeSeparators(to)),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
        != 0;
}

FileLock::FileLock(const QString &path)
{
    // No sharing: a second open fails until this handle is closed, by us or by the system.
    const HANDLE h = CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()),
                                 GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE)
        handle = reinterpret_cast<long long>(h);
}

FileLock::~FileLock()
{
    if (held())
        CloseHandle(reinterpret_cast<HANDLE>(handle));
}

AppendResult appendToFile(const QString &path, const QByteArray &bytes)
{
    // Opened for appending only, with full sharing, so readers and other writers are not shut out
    // during the write.
    const HANDLE h = CreateFileW(nativePath(QDir::toNativeSeparators(path)), FILE_APPEND_DATA,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return {false, false, qt_error_string(int(GetLastError()))};
    DWORD written = 0;
    // The first flag records that the file opened; written is true only when one WriteFile call
    // wrote every byte.
    AppendResult result{true, WriteFile(h, bytes.constData(), DWORD(bytes.size()), &written, nullptr) != 0
                                  && written == DWORD(bytes.size()),
                        {}};
    if (!result.written)
        result.reason = qt_error_string(int(GetLastError()));
    CloseHandle(h);
    return result;
}

void protectProcessMemory() {}

#else
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

namespace {

bool makeHardLink(const QString &from, const QString &to)
{
    return ::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

} // namespace

bool moveFileReplacing(const QString &from, const QString &to)
{
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

AppendResult appendToFile(const QString &path, const QByteArray &bytes)
{
    // O_APPEND puts each write at the end even when others append too; a new file gets mode 0666
    // less the umask.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return {false, false, qt_error_string(errno)};
    AppendResult result{true, true, {}};
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A zero-byte write would loop forever, so it is reported as an I/O error.
            result = {true, false, qt_error_string(n < 0 ? errno : EIO)};
            break;
        }
        done += n;
    }
    ::close(fd);
    return result;
}

FileLock::FileLock(const QString &path)
{
    // Creates the lock file if needed; the lock is tried without blocking, so if it is already
    // held the constructor returns at once with no handle.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    // flock belongs to this open file: a second open, even in this process, does not get it.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return;
    }
    handle = fd;
}

FileLock::~FileLock()
{
    if (held())
        ::close(int(handle));
}

// On Linux, clears the dumpable flag, so no core file is written and processes of the same user
// cannot attach with ptrace.
void protectProcessMemory()
{
#ifdef Q_OS_LINUX
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}

#endif

bool linkOrCopyFile(const QString &from, const QString &to)
{
    // An existing target is never overwritten; a hard link is tried first because it needs no
    // copy.
    if (QFileInfo::exists(to))
        return false;
    if (makeHardLink(from, to))
        return true;
    // The copy takes its final name only once it is whole, so a kill mid-copy leaves no half file there.
    const QString partial = to + QStringLiteral(".part");
    // A leftover .part from an earlier interrupted copy is removed first, since QFile::copy will
    // not overwrite an existing file.
    QFile::remove(partial);
    if (QFile::copy(from, partial) && QFile::setPermissions(partial, QFile::permissions(from))
        && moveFilePlain(partial, to))
        return true;
    QFile::remove(partial);
    return false;
}

void mapLargeBlocksApart()
{
#if defined(__GLIBC__)
    // Setting the threshold by hand turns off glibc's dynamic raising of it, so blocks of 128 KiB
    // and more keep getting their own mappings and go back to the system when freed.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);  // glibc's own starting value, now kept
#endif
}

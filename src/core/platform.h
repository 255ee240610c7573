#pragma once
// Small portable layer over the Windows services the program used: version resources,
// the shell delete, the write probe, plain and replacing moves, links.

#include <QString>

// The fixed file version of an executable as four numbers filled into format
// ("%d.%d.%d.%d" gives "1.0.4.233"). Reads a Windows PE version resource, or the version
// stamp our build puts into its own binaries. Empty fileName: the running executable.
// A file with neither gives empty text.
QString getFileVersion(const QString &fileName = {}, const QString &format = QStringLiteral("%d.%d.%d.%d"));
// Same, from bytes already in memory.
QString fileVersionFromBytes(const QByteArray &bytes, const QString &format = QStringLiteral("%d.%d.%d.%d"));

// Deletes a file or a whole folder permanently; never reports failure.
void deleteFileSilently(const QString &path);

// Creates folder + "chk.tmp" as a new file and removes it again; true when that worked.
bool canWriteToFolder(const QString &folder);

// A plain move that fails when the target exists.
bool moveFilePlain(const QString &from, const QString &to);
// Renames from to to in one step, replacing a file there: whoever looks at to finds either the
// file that was there or the new one, never nothing. Both must be on one volume.
bool moveFileReplacing(const QString &from, const QString &to);
// Gives the file at from the further name to: a hard link, or where the volume has none, a copy
// that appears under to only once it is whole. Fails when to exists.
bool linkOrCopyFile(const QString &from, const QString &to);

// Appends bytes to the file at path, made when missing. The file is open for this write only, so
// that it can be moved or deleted between two writes (on Windows too), and in fewer system calls
// than a QFile opened to append, which asks the file's size twice and seeks to it.
struct AppendResult {
    bool opened = false;
    bool written = false;
    QString reason;  // the system's, when either failed
};
AppendResult appendToFile(const QString &path, const QByteArray &bytes);

// The running executable's full path (settable for tests and for the console, which
// shares the GUI's settings file).
QString runningExecutablePath();

// An exclusive lock on a file, held while the object lives. The system releases it when the
// process ends in any way, so a killed copy of the program never leaves its folder locked.
class FileLock {
public:
    explicit FileLock(const QString &path);
    ~FileLock();
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;
    // False when another holder (this process included) has the lock, or the file cannot be opened.
    bool held() const { return handle != invalidHandle; }

private:
    static constexpr long long invalidHandle = -1;
    long long handle = invalidHandle;
};

// Keeps the process's memory out of core dumps and debuggers of other users: it holds the
// password in the clear.
void protectProcessMemory();

// Large blocks (a page's bytes, its text) get a mapping of their own, handed back whole when
// freed. Left to itself glibc raises that threshold once the first such block is freed and puts
// the next ones in the heap of whichever thread asks, where pages read and decoded on several
// threads leave holes that stay resident. Elsewhere it does nothing.
void mapLargeBlocksApart();

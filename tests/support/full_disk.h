#pragma once
// Two ways to make file writes fail as on a full disk. FileSizeLimit needs no privileges: while it
// lives, no file of this process may grow past the limit (the write fails with EFBIG). SmallTmpfs
// mounts a real, tiny file system and fills it; it needs the right to mount and tells when it
// could not.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#endif
#ifdef Q_OS_LINUX
#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#endif

#ifdef Q_OS_UNIX
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved);
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);  // the write fails instead of ending the process
        rlimit limited = saved;
        limited.rlim_cur = bytes;
        applied = setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;
    bool isApplied() const { return applied; }

private:
    rlimit saved{};
    void (*previousHandler)(int) = SIG_DFL;
    bool applied = false;
};
#endif

#ifdef Q_OS_LINUX
class SmallTmpfs {
public:
    // size: as mount takes it ("64k", "2m"); big enough for what must fit before fill().
    explicit SmallTmpfs(const QByteArray &size = "64k") : dir(QDir::tempPath() + QStringLiteral("/vl-full-XXXXXX"))
    {
        if (!dir.isValid())
            return;
        if (::mount("tmpfs", QFile::encodeName(dir.path()).constData(), "tmpfs", 0, ("size=" + size).constData()) != 0)
            whyNot = QString::fromLocal8Bit(std::strerror(errno));
        else
            mounted = true;
    }
    ~SmallTmpfs()
    {
        if (mounted)
            ::umount2(QFile::encodeName(dir.path()).constData(), MNT_DETACH);
    }
    SmallTmpfs(const SmallTmpfs &) = delete;
    SmallTmpfs &operator=(const SmallTmpfs &) = delete;

    bool isMounted() const { return mounted; }
    QString whyNotMounted() const { return whyNot; }
    // With a trailing '/'.
    QString path() const { return dir.path() + QLatin1Char('/'); }

    // Fills the file system up to its last byte with a file of its own.
    void fill() const
    {
        QFile filler(path() + QStringLiteral("filler"));
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return;
        const QByteArray chunk(512, 'x');
        while (filler.write(chunk) == chunk.size()) {
        }
        while (filler.write("x", 1) == 1) {
        }
    }

private:
    QTemporaryDir dir;
    bool mounted = false;
    QString whyNot = QStringLiteral("no temporary folder");
};
#endif

#pragma once
// A private keyring for the tests of one test process: its own session bus (a dbus-daemon on a
// socket in a temporary folder) that starts a gnome-keyring-daemon, unlocked and keeping its
// files in that folder, when the Secret Service is first asked for. The process's
// DBUS_SESSION_BUS_ADDRESS points at that bus from the first use on, so no test ever reaches the
// user's own keyring. Started once per process (the keyring's clients keep their first bus).
// The bus dies with the test process, however it ends, and the keyring with the bus; neither
// holds the test's output open.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <cstdlib>

class KeyringSession {
public:
    // The process's keyring; reason() tells why there is none.
    static KeyringSession &shared()
    {
        static KeyringSession *session = new KeyringSession;  // ends with the process, see stopAtExit
        return *session;
    }
    bool running() const { return reason_.isEmpty(); }
    // Why no keyring could be started here (say as a test's skip message).
    QString reason() const { return reason_; }

    // The keyring daemon's process, once the Secret Service was first asked for; 0 before.
    qint64 keyringPid() const
    {
        QFile file(dir.filePath(QStringLiteral("keyring.pid")));
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
    }

private:
    KeyringSession()
    {
        for (const char *program : {"dbus-daemon", "gnome-keyring-daemon"}) {
            if (QStandardPaths::findExecutable(QLatin1String(program)).isEmpty()) {
                reason_ = QStringLiteral("%1 is not installed (scripts/setup installs it)").arg(QLatin1String(program));
                return;
            }
        }
        dir.setAutoRemove(false);  // removed at exit, after the daemons
        if (!dir.isValid()) {
            reason_ = QStringLiteral("no temporary folder");
            return;
        }
        folder() = dir.path();
        std::atexit(stopAtExit);
        writeConfiguration();
        if (!startBus())
            return;
        qputenv("DBUS_SESSION_BUS_ADDRESS", address().toUtf8());
    }

    QString address() const { return QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("bus")); }

    static void write(const QString &path, const QByteArray &content)
    {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(content);
    }

    // The bus starts the keyring itself when the Secret Service is first asked for: no test waits
    // for a daemon to come up.
    void writeConfiguration()
    {
        QDir(dir.path()).mkpath(QStringLiteral("services"));
        QDir(dir.path()).mkpath(QStringLiteral("home"));
        QDir(dir.path()).mkpath(QStringLiteral("run"));
        write(dir.filePath(QStringLiteral("unlock")), "test-keyring");
        write(dir.filePath(QStringLiteral("bus.conf")),
              QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                             "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>%1</listen><auth>EXTERNAL</auth>"
                             "<servicedir>%2</servicedir>"
                             "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                  .arg(address(), dir.filePath(QStringLiteral("services")))
                  .toUtf8());
        write(dir.filePath(QStringLiteral("services/org.freedesktop.secrets.service")),
              QStringLiteral("[D-BUS Service]\nName=org.freedesktop.secrets\n"
                             "Exec=/bin/sh -c 'echo $$ > %1/keyring.pid; exec gnome-keyring-daemon --foreground "
                             "--unlock --components=secrets < %1/unlock'\n")
                  .arg(dir.path())
                  .toUtf8());
    }

    bool startBus()
    {
        // Never deleted: the bus lives as long as the process.
        auto *bus = new QProcess;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("home/data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("home/config")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("run")));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        bus->setProcessEnvironment(env);
        bus->setStandardInputFile(QProcess::nullDevice());
        bus->setStandardErrorFile(QProcess::nullDevice());
        bus->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        bus->start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                    QStringLiteral("--config-file=") + dir.filePath(QStringLiteral("bus.conf"))});
        // The address is printed once the bus listens.
        if (!bus->waitForStarted(10000) || !bus->waitForReadyRead(10000)) {
            reason_ = QStringLiteral("the private session bus did not come up: ") + bus->errorString();
            return false;
        }
        busPid() = bus->processId();
        return true;
    }

    static qint64 &busPid()
    {
        static qint64 pid = 0;
        return pid;
    }
    static QString &folder()
    {
        static QString path;
        return path;
    }
    // Killed outright, so that neither writes to the folder while it is removed.
    static void stopAtExit()
    {
        if (folder().isEmpty())
            return;
        QFile keyring(folder() + QStringLiteral("/keyring.pid"));
        if (keyring.open(QIODevice::ReadOnly)) {
            if (const pid_t pid = pid_t(keyring.readAll().trimmed().toLongLong()); pid > 0)
                ::kill(pid, SIGKILL);
        }
        if (const pid_t bus = pid_t(busPid()); bus > 0) {
            ::kill(bus, SIGKILL);
            ::waitpid(bus, nullptr, 0);
        }
        QDir(folder()).removeRecursively();
    }

    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/vl-keyring-XXXXXX")};
    QString reason_;
};

// Skips the test, saying why, when no private keyring can be started here.
#define REQUIRE_PRIVATE_KEYRING()                                                                  \
    do {                                                                                           \
        if (!KeyringSession::shared().running())                                                   \
            GTEST_SKIP() << "no private keyring: " << KeyringSession::shared().reason().toStdString(); \
    } while (false)

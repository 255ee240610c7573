#pragma once
// A private keyring for the tests of one test process: its own session bus (a dbus-daemon on a
// socket in a temporary folder, with no services it could start by itself) and a
// gnome-keyring-daemon on it, unlocked, keeping its files in that folder. The process's
// DBUS_SESSION_BUS_ADDRESS points at that bus from the first use on, so no test ever reaches the
// user's own keyring. Started once per process (the keyring's clients keep their first bus) and
// stopped when the process ends.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

#include <signal.h>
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

private:
    KeyringSession()
    {
        for (const char *program : {"dbus-daemon", "gnome-keyring-daemon", "dbus-send"}) {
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
        if (!startBus() || !startKeyring())
            return;
        qputenv("DBUS_SESSION_BUS_ADDRESS", address().toUtf8());
        folder() = dir.path();
        std::atexit(stopAtExit);
    }

    QString address() const { return QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("bus")); }

    bool startBus()
    {
        const QString config = dir.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        file.open(QIODevice::WriteOnly);
        file.write(QStringLiteral(
                       "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                       "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                       "<busconfig><type>session</type><listen>%1</listen><auth>EXTERNAL</auth>"
                       "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                       "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                       .arg(address())
                       .toUtf8());
        file.close();
        if (!QProcess::startDetached(QStringLiteral("dbus-daemon"),
                                     {QStringLiteral("--nofork"), QStringLiteral("--config-file=") + config}, {},
                                     &pids()[0])) {
            reason_ = QStringLiteral("dbus-daemon did not start");
            return false;
        }
        return waitFor({QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                        QStringLiteral("org.freedesktop.DBus.GetId")},
                       QStringLiteral("the private session bus did not come up"));
    }

    bool startKeyring()
    {
        const QString password = dir.filePath(QStringLiteral("unlock"));
        QFile file(password);
        file.open(QIODevice::WriteOnly);
        file.write("test-keyring");
        file.close();
        QDir(dir.path()).mkpath(QStringLiteral("home"));
        QDir(dir.path()).mkpath(QStringLiteral("run"));
        QProcess keyring;
        keyring.setProgram(QStringLiteral("sh"));
        keyring.setArguments({QStringLiteral("-c"), QStringLiteral("exec gnome-keyring-daemon --foreground --unlock "
                                                                   "--components=secrets < \"$0\" >/dev/null 2>&1"),
                              password});
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address());
        env.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("run")));
        keyring.setProcessEnvironment(env);
        if (!keyring.startDetached(&pids()[1])) {
            reason_ = QStringLiteral("gnome-keyring-daemon did not start");
            return false;
        }
        return waitFor({QStringLiteral("--dest=org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
                        QStringLiteral("org.freedesktop.DBus.Peer.Ping")},
                       QStringLiteral("gnome-keyring-daemon did not offer the Secret Service on the private bus"));
    }

    // Asks the bus until the call is answered: the daemons' start-up has no event to wait on.
    bool waitFor(QStringList call, const QString &failure)
    {
        call.prepend(QStringLiteral("--bus=") + address());
        call.insert(1, QStringLiteral("--print-reply"));
        for (int attempt = 0; attempt < 100; ++attempt) {
            QProcess ask;
            ask.start(QStringLiteral("dbus-send"), call);
            if (ask.waitForFinished(5000) && ask.exitStatus() == QProcess::NormalExit && ask.exitCode() == 0)
                return true;
            QProcess::execute(QStringLiteral("sleep"), {QStringLiteral("0.1")});
        }
        reason_ = failure;
        return false;
    }

    static qint64 *pids()
    {
        static qint64 ids[2] = {0, 0};
        return ids;
    }
    static QString &folder()
    {
        static QString path;
        return path;
    }
    static void stopAtExit()
    {
        for (int i = 1; i >= 0; --i) {
            if (pids()[i] > 0)
                ::kill(pid_t(pids()[i]), SIGTERM);
        }
        if (!folder().isEmpty())
            QDir(folder()).removeRecursively();
    }

    QTemporaryDir dir{QStringLiteral("/tmp/vl-keyring-XXXXXX")};
    QString reason_;
};

// Skips the test, saying why, when no private keyring can be started here.
#define REQUIRE_PRIVATE_KEYRING()                                                                  \
    do {                                                                                           \
        if (!KeyringSession::shared().running())                                                   \
            GTEST_SKIP() << "no private keyring: " << KeyringSession::shared().reason().toStdString(); \
    } while (false)

#pragma once
// velarion-console (the binary VELARION_CONSOLE names) as a separate process, fed a few commands
// at a time, its events read line by line.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

class ConsoleProcess {
public:
    explicit ConsoleProcess(const QStringList &args)
    {
        process.start(qEnvironmentVariable("VELARION_CONSOLE"), args);
        EXPECT_TRUE(process.waitForStarted(10000));
    }

    void send(const QByteArray &commands) { process.write(commands); }

    // Reads events until one starting with start arrives after those already waited for.
    bool waitFor(const QString &start)
    {
        for (;;) {
            while (seen < events.size()) {
                if (events[seen++].startsWith(start))
                    return true;
            }
            if (!process.waitForReadyRead(60000))
                return false;
            read();
        }
    }

    // Closes its input, as the end of a script does, and waits for its end; its exit code.
    int endOfInput()
    {
        process.closeWriteChannel();
        EXPECT_TRUE(process.waitForFinished(120000)) << "console did not end";
        read();
        return process.exitCode();
    }
    // The end of the script, and a normal end.
    void finish() { EXPECT_EQ(endOfInput(), 0); }

    // Asks it to end as a service manager does (SIGTERM) and waits for the end.
    void terminate()
    {
        process.terminate();
        EXPECT_TRUE(waitForEnd());
    }
    int exitCode() const { return process.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return process.exitStatus(); }
    qint64 processId() const { return process.processId(); }
    // Waits for its end after a stop request from outside.
    bool waitForEnd()
    {
        const bool ended = process.waitForFinished(60000);
        read();
        return ended;
    }

    void kill()
    {
        process.kill();  // no close, nothing noted: as a power cut leaves it
        EXPECT_TRUE(process.waitForFinished(60000));
    }

    QStringList withPrefix(const QString &prefix) const
    {
        QStringList out;
        for (const QString &e : events) {
            if (e.startsWith(prefix))
                out << e;
        }
        return out;
    }

    // The log lines saying text.
    QStringList containing(const QString &text) const
    {
        QStringList out;
        for (const QString &e : events) {
            if (e.startsWith(u"log ") && e.contains(text))
                out << e;
        }
        return out;
    }

    QString all() const { return events.join(u'\n'); }

    QStringList events;

private:
    void read()
    {
        buffer += process.readAllStandardOutput();
        qsizetype end;
        while ((end = buffer.indexOf('\n')) >= 0) {
            events << QString::fromUtf8(buffer.left(end));
            buffer.remove(0, end + 1);
        }
    }

    QProcess process;
    QByteArray buffer;
    qsizetype seen = 0;
};

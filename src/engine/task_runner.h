#pragma once
// Owns every task a handler starts, by name, until it ends. A second start of a running name is
// refused; a failure that escapes a task goes to the one reporter; shutdown stops the tasks and
// waits for them, bounded.

#include "core/time_source.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <chrono>
#include <functional>
#include <qcoro/qcorotask.h>

class TaskRunner : public QObject {
    Q_OBJECT
public:
    using Reporter = std::function<void(const QString &task, const std::exception &failure)>;
    // time: what the bounded waits are measured on.
    explicit TaskRunner(Reporter reporter, TimeSource &time, QObject *parent = nullptr);

    // Starts make() as the task name; stop (optional) asks it to end soon. False, and make is
    // not called, while a task of that name runs or once stopAll has been called.
    bool start(const QString &name, std::function<QCoro::Task<>()> make, std::function<void()> stop = {});
    bool isRunning(const QString &name) const { return running.contains(name); }
    QStringList runningTasks() const { return running.keys(); }

    // Refuses new tasks from now on and asks every running one to end.
    void stopAll();
    // Waits until no task but those named in except runs, at most bound; true when they all ended.
    QCoro::Task<bool> waitAll(std::chrono::milliseconds bound, QStringList except = {});
    // Waits until the named task has ended (at once when it is not running); false when its
    // last run ended with a reported failure.
    QCoro::Task<bool> waitFor(QString name);

Q_SIGNALS:
    void finished(const QString &name);

private:
    QCoro::Task<> own(QString name, std::function<QCoro::Task<>()> make);
    bool othersRunning(const QStringList &except) const;

    Reporter reporter;
    TimeSource &time;
    QHash<QString, std::function<void()>> running;  // name -> its stop request
    QSet<QString> failedLast;                        // names whose last run failed
    bool stopping = false;
};

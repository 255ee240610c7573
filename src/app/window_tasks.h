#pragma once
// The owner of a window's tasks, as the engine's task runner owns a profile's: each runs by name
// until it ends, a second start of a running name is refused, and a failure that escapes one is
// reported. The window's end stops them all: each task hears it at its next step through the
// WindowLife it was given and ends there without touching the window, and the runner itself goes
// once the last one has ended. So closing a window never leaves a task of it running on.

#include "engine/task_runner.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

// Given to a window's task: whether its window is still there, asked after every wait.
class WindowLife {
public:
    bool windowGone() const { return *gone_; }

private:
    friend class WindowTasks;
    explicit WindowLife(std::shared_ptr<const bool> gone) : gone_(std::move(gone)) {}
    std::shared_ptr<const bool> gone_;
};

class WindowTasks {
public:
    // time: what the runner's bounded waits are measured on.
    explicit WindowTasks(TimeSource &time);
    // The window's end: every task is asked to stop and ends at its next step.
    ~WindowTasks();
    WindowTasks(const WindowTasks &) = delete;
    WindowTasks &operator=(const WindowTasks &) = delete;

    // Starts make(life) as the task name; stop (optional) asks it to end soon. False, and make
    // is not called, while a task of that name runs.
    bool start(const QString &name, std::function<QCoro::Task<>(WindowLife)> make, std::function<void()> stop = {});
    bool isRunning(const QString &name) const { return runner_->isRunning(name); }
    QStringList runningTasks() const { return runner_->runningTasks(); }
    // The runner behind: it outlives the window until its last task has ended.
    TaskRunner &runner() { return *runner_; }

private:
    TaskRunner *runner_;
    std::shared_ptr<bool> gone_ = std::make_shared<bool>(false);
};

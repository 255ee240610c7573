#include "window_tasks.h"

#include <QtGlobal>

WindowTasks::WindowTasks(TimeSource &time)
    : runner_(new TaskRunner(
          [](const QString &task, const std::exception &failure) {
              qCritical("window task %s: %s", qUtf8Printable(task), failure.what());
          },
          time))
{
}

WindowTasks::~WindowTasks()
{
    *gone_ = true;
    runner_->stopAll();
    if (runner_->runningTasks().isEmpty()) {
        delete runner_;
        return;
    }
    // Each task still waits for its step to come back; the runner goes once the last has ended.
    TaskRunner *runner = runner_;
    QObject::connect(runner, &TaskRunner::finished, runner, [runner] {
        if (runner->runningTasks().isEmpty())
            runner->deleteLater();
    });
}

bool WindowTasks::start(const QString &name, std::function<QCoro::Task<>(WindowLife)> make, std::function<void()> stop)
{
    WindowLife life(gone_);
    return runner_->start(name, [make = std::move(make), life] { return make(life); }, std::move(stop));
}

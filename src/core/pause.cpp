#include "pause.h"

#include "signal_wait.h"

#include <QElapsedTimer>
#include <QTimer>

QCoro::Task<> pauseResponsive(QObject *owner, std::chrono::milliseconds duration)
{
    QElapsedTimer started;
    started.start();
    for (;;) {
        const auto left = duration - std::chrono::milliseconds(started.elapsed());
        if (left.count() <= 0)
            co_return;
        QTimer timer;
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        timer.start(left);
        co_await signalOrTimeout(&timer, &QTimer::timeout, std::chrono::milliseconds(-1), owner);
    }
}

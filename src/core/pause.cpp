/*
 * Sleeps repeatedly for whatever time is still left, by the source's clock, so an early wake-up
 * never ends the pause too soon.
 */
#include "pause.h"

QCoro::Task<> pauseResponsive(TimeSource &time, QObject *owner, std::chrono::milliseconds duration)
{
    const auto started = time.now();
    for (;;) {
        const auto left = duration - (time.now() - started);
        if (left.count() <= 0)
            co_return;
        co_await sleepFor(time, owner, left);
    }
}

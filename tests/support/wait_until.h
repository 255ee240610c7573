#pragma once
// The one way a test turns the event loop until what it waits for has happened. The time-out is
// the test's safety net on real time, never a measure: the test waits on an event.

#include <QCoroTask>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <chrono>
#include <functional>

// Turns the event loop until done() holds; false once timeout has passed without it.
inline bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > timeout.count())
            return false;
        QCoro::waitFor(QCoro::sleepFor(std::chrono::milliseconds(10)));
    }
    return true;
}

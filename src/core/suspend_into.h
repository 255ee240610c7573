#pragma once
// Waiting until the code that holds the handle resumes it: `co_await SuspendInto{slot}` leaves the
// waiting coroutine in slot, and whoever resumes slot goes on with it, right where it is called.
// It holds a reference only: GCC 12 may destroy a co_await operand's temporaries twice, which is
// harmless only for members without a destructor.

#include <coroutine>

struct SuspendInto {
    std::coroutine_handle<> &slot;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting) noexcept { slot = waiting; }
    void await_resume() const noexcept {}
};

#include "stop_signals.h"

#ifdef Q_OS_UNIX
#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int wakePipe[2] = {-1, -1};

extern "C" void forwardStopSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(wakePipe[1], &byte, 1);  // async-signal-safe
}

} // namespace

void onStopSignal(StopSignals which, QObject *context, std::function<void()> handler)
{
    static QSocketNotifier *notifier = nullptr;
    if (wakePipe[0] < 0) {
        if (::pipe(wakePipe) != 0)
            return;
        for (int fd : wakePipe)
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    delete notifier;
    notifier = new QSocketNotifier(wakePipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [handler = std::move(handler)] {
        char bytes[16];
        while (::read(wakePipe[0], bytes, sizeof bytes) > 0) {
        }
        handler();
    });
    QObject::connect(context, &QObject::destroyed, [] { notifier = nullptr; });
    struct sigaction action = {};
    action.sa_handler = forwardStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);  // the terminal closed: close as for SIGTERM
    if (which == StopSignals::terminateAndInterrupt)
        ::sigaction(SIGINT, &action, nullptr);
}

#elif defined(Q_OS_WIN)
#include <QMetaObject>
#include <QPointer>
#include <mutex>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace {

// The console's control events arrive on a thread of their own; these are read there.
std::mutex stopGuard;
QPointer<QObject> stopContext;
std::function<void()> stopHandler;
bool stopOnInterrupt = false;

BOOL WINAPI forwardConsoleEvent(DWORD event)
{
    const bool interrupt = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
    {
        const std::lock_guard lock(stopGuard);
        if (!stopContext || (interrupt && !stopOnInterrupt))
            return FALSE;  // the system's default: the process ends
        QMetaObject::invokeMethod(stopContext.data(), stopHandler, Qt::QueuedConnection);
    }
    // After a closed console window, a log-off or a shutdown the system ends the process as soon
    // as this returns: wait here while the event loop closes the program the normal way (the
    // system allows some seconds); the program's exit ends this thread too.
    if (!interrupt)
        ::Sleep(INFINITE);
    return TRUE;
}

} // namespace

void onStopSignal(StopSignals which, QObject *context, std::function<void()> handler)
{
    static bool installed = false;
    {
        const std::lock_guard lock(stopGuard);
        stopContext = context;
        stopHandler = std::move(handler);
        stopOnInterrupt = which == StopSignals::terminateAndInterrupt;
    }
    if (!installed)
        installed = ::SetConsoleCtrlHandler(forwardConsoleEvent, TRUE) != 0;
}

#else

void onStopSignal(StopSignals, QObject *, std::function<void()>) {}

#endif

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

#else

void onStopSignal(StopSignals, QObject *, std::function<void()>) {}

#endif

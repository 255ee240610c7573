#pragma once
// The requests to end that come from outside the program: on Unix SIGTERM and SIGHUP (and, for
// the console, SIGINT); on Windows closing the console window, logging off and shutting down
// (and, for the console, Ctrl+C and Ctrl+Break). The handler runs on the event loop, never
// inside the signal handler.

#include <QObject>
#include <functional>

enum class StopSignals { terminate, terminateAndInterrupt };

// Calls handler on the event loop each time one of the signals arrives, as long as context lives.
// Installs the signal handlers once per process; a second call replaces the handler.
void onStopSignal(StopSignals which, QObject *context, std::function<void()> handler);

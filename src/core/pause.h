#pragma once
// A pause that keeps the event loop running and is tied to its owner: it never returns sooner
// than the time asked, and when the owner is destroyed meanwhile it never returns at all, so
// nothing resumes into a dead object. The time is the given source's.

#include "core/time_source.h"

#include <QObject>
#include <chrono>
#include <qcoro/qcorotask.h>

QCoro::Task<> pauseResponsive(TimeSource &time, QObject *owner, std::chrono::milliseconds duration);

#pragma once
// A pause that keeps the event loop running and is tied to its owner: it never returns sooner
// than the time asked (Qt's coarse timers may fire up to 5 % early), and when the owner is
// destroyed meanwhile it never returns at all, so nothing resumes into a dead object.

#include <QObject>
#include <chrono>
#include <qcoro/qcorotask.h>

QCoro::Task<> pauseResponsive(QObject *owner, std::chrono::milliseconds duration);

#pragma once
// A one-off timer that belongs to an object: it dies with that object, or once it has fired.
// QTimer::singleShot with a context object keeps its timer registered until it fires even when
// the object is long gone, so a deadline per request would pile up a timer per request for the
// whole deadline.

#include <QObject>
#include <QTimer>

template <typename Slot>
void callAfter(QObject *owner, int ms, Slot onTimeout)
{
    auto *timer = new QTimer(owner);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, owner, std::move(onTimeout));
    QObject::connect(timer, &QTimer::timeout, timer, &QObject::deleteLater);
    timer->start(ms);
}

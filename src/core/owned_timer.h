#pragma once
// A one-off call after ms of real time that belongs to an object: it dies with that object, or
// once it has fired. (Code that takes an injected time source calls its callAfter instead.)

#include "core/time_source.h"

#include <QObject>
#include <chrono>
#include <functional>

template <typename Slot>
void callAfter(QObject *owner, int ms, Slot onTimeout)
{
    realTime().callAfter(owner, std::chrono::milliseconds(ms), std::function<void()>(std::move(onTimeout)));
}

/*
 * Each holder is kept with a connection to its destroyed signal, so destruction gives the turn
 * back; a holder asking again keeps its one turn.
 */
#include "turn_gate.h"

TurnGate::TurnGate(int limit, QObject *parent) : QObject(parent), limit_(limit) {}

bool TurnGate::tryTake(QObject *holder)
{
    if (holders_.contains(holder))
        return true;
    if (taken() >= limit_)
        return false;
    holders_.insert(holder, connect(holder, &QObject::destroyed, this, [this, holder] { giveBack(holder); }));
    return true;
}

void TurnGate::giveBack(QObject *holder)
{
    const auto it = holders_.find(holder);
    if (it == holders_.end())
        return;
    disconnect(it.value());
    holders_.erase(it);
    Q_EMIT freed();
}

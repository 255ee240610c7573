#pragma once
// A few turns shared by many: at most limit holders at once. A start with many stored profiles
// fetches their captcha pictures through one, so the site is not asked for all of them at once.
// Whoever finds every turn taken waits for freed and tries again; a holder destroyed with its
// turn gives it back.

#include <QHash>
#include <QObject>

class TurnGate : public QObject {
    Q_OBJECT
public:
    explicit TurnGate(int limit, QObject *parent = nullptr);

    // Takes a turn for holder; false while every turn is taken.
    bool tryTake(QObject *holder);
    void giveBack(QObject *holder);
    int taken() const { return int(holders_.size()); }
    // Wakes every waiter to look again (one of them may have to give up).
    void wakeAll() { Q_EMIT freed(); }

Q_SIGNALS:
    void freed();

private:
    int limit_;
    QHash<QObject *, QMetaObject::Connection> holders_;  // with the watch on its destruction
};

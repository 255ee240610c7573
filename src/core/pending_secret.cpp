/*
 * One mutex guards the secret. give stores only the first value and wakes every waiter. Waiters
 * loop until a value exists or the deadline passes.
 */
#include "core/pending_secret.h"

#include <QDeadlineTimer>
#include <QMutexLocker>

void PendingSecret::give(const QString &value)
{
    const QMutexLocker lock(&mutex);
    if (secret)
        return;
    secret = value;
    given.wakeAll();
}

std::optional<QString> PendingSecret::now() const
{
    const QMutexLocker lock(&mutex);
    return secret;
}

QString PendingSecret::waitFor(std::chrono::milliseconds bound) const
{
    QMutexLocker lock(&mutex);
    const QDeadlineTimer deadline(bound);
    // The loop absorbs spurious wake-ups; a timed-out wait breaks out, and the result is empty.
    while (!secret) {
        if (!given.wait(&mutex, deadline))
            break;
    }
    return secret.value_or(QString());
}

#pragma once
// A secret handed from one thread to another once it is known: the thread that needs it waits
// for it, bounded; the thread that learns it gives it once. Never waited for on the thread that
// gives it.

#include <QMutex>
#include <QString>
#include <QWaitCondition>
#include <chrono>
#include <optional>

class PendingSecret {
public:
    // From any thread; only the first call counts. Empty: none is to come.
    void give(const QString &secret);
    // The secret once given; nothing yet otherwise.
    std::optional<QString> now() const;
    // Waits at most bound for it; empty when it did not come in time.
    QString waitFor(std::chrono::milliseconds bound) const;

private:
    mutable QMutex mutex;
    mutable QWaitCondition given;
    std::optional<QString> secret;
};

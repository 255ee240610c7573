#pragma once
// Secrets kept in the system's keyring (Secret Service on Linux, Credential Manager on Windows)
// under the service "Velarion", each under a key ("history-server", "profile:<ID>"). Every call
// is a job of the keyring's own, awaited; nothing waits in a loop of its own. Whether a keyring
// answered at all is part of every answer: without one the caller keeps its secret elsewhere.

#include "core/time_source.h"

#include <QObject>
#include <QString>
#include <chrono>
#include <qcoro/qcorotask.h>

namespace QKeychain {
class Job;
}

struct SecretAnswer {
    enum class Outcome {
        done,       // stored, read or removed
        notFound,   // the keyring holds nothing under the key
        noKeyring,  // no keyring answered
        failed,     // a keyring answered and refused
    };
    Outcome outcome = Outcome::noKeyring;
    QString secret;  // what was read
    QString error;   // the keyring's reason, for the log

    bool done() const { return outcome == Outcome::done; }
    bool keyringAnswered() const { return outcome == Outcome::done || outcome == Outcome::notFound || outcome == Outcome::failed; }
};

class SecretStore : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual QCoro::Task<SecretAnswer> read(QString key) = 0;
    virtual QCoro::Task<SecretAnswer> store(QString key, QString secret) = 0;
    // Removing what is not there is done, too.
    virtual QCoro::Task<SecretAnswer> remove(QString key) = 0;

    // Stores secret and reads it back: done only when the keyring gives back what was stored.
    QCoro::Task<SecretAnswer> storeVerified(QString key, QString secret);
};

// The system's keyring, through QtKeychain. A keyring that does not answer within answerTime of
// time counts as none.
class KeyringSecretStore : public SecretStore {
    Q_OBJECT
public:
    static QString service() { return QStringLiteral("Velarion"); }
    static constexpr std::chrono::seconds answerTime{20};
    explicit KeyringSecretStore(TimeSource &time, QObject *parent = nullptr) : SecretStore(parent), time_(time) {}
    QCoro::Task<SecretAnswer> read(QString key) override;
    QCoro::Task<SecretAnswer> store(QString key, QString secret) override;
    QCoro::Task<SecretAnswer> remove(QString key) override;

private:
    QCoro::Task<SecretAnswer> finish(QKeychain::Job *job);

    TimeSource &time_;
};

// Why the keyring did not do it, in the log's words.
QString keyringProblem(const SecretAnswer &answer);

// The keys of what the program keeps in the keyring.
namespace SecretKey {
inline QString historyServer() { return QStringLiteral("history-server"); }
inline QString profile(const QString &profileId) { return QStringLiteral("profile:") + profileId; }
} // namespace SecretKey

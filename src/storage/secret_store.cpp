/*
 * Wraps QtKeychain jobs as awaitable SecretAnswers. finish connects the job's finished signal to
 * fill a shared record, starts the job, and awaits the signal or answerTime. read, store and
 * remove only build jobs for finish. storeVerified writes a secret and then reads it back to
 * compare.
 */
#include "storage/secret_store.h"

#include "core/signal_wait.h"

#include <qt6keychain/keychain.h>

#include <QPointer>
#include <memory>

namespace {

SecretAnswer answerOf(QKeychain::Job &job)
{
    SecretAnswer answer;
    // Only a missing backend or an unimplemented call counts as no keyring. Every other error
    // means a keyring answered and refused.
    switch (job.error()) {
    case QKeychain::NoError:
        answer.outcome = SecretAnswer::Outcome::done;
        break;
    case QKeychain::EntryNotFound:
        answer.outcome = SecretAnswer::Outcome::notFound;
        break;
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
        answer.outcome = SecretAnswer::Outcome::noKeyring;
        break;
    default:
        answer.outcome = SecretAnswer::Outcome::failed;
        break;
    }
    if (answer.outcome != SecretAnswer::Outcome::done)
        answer.error = job.errorString();
    return answer;
}

} // namespace

// Starts job and awaits its end, at most answerTime. The job deletes itself once it has told its
// end (also after a time-out, when it ends late), so its answer is taken as it tells it.
QCoro::Task<SecretAnswer> KeyringSecretStore::finish(QKeychain::Job *job)
{
    struct Ending {
        SecretAnswer answer;
        bool told = false;
    };
    // The record is shared because a job that ends after the time-out still writes to it after
    // this coroutine has returned.
    auto ending = std::make_shared<Ending>();
    // With the job as the context object, the connection is removed when the job deletes itself.
    QObject::connect(job, &QKeychain::Job::finished, job, [ending](QKeychain::Job *done) {
        ending->told = true;
        ending->answer = answerOf(*done);
        if (auto *reading = qobject_cast<QKeychain::ReadPasswordJob *>(done); reading && ending->answer.done())
            ending->answer.secret = reading->textData();
    });
    // The QPointer notices a job that ended and deleted itself inside start.
    const QPointer<QKeychain::Job> running = job;
    job->start();
    // A keyring missing altogether may be told before start returns.
    if (!ending->told && running)
        co_await signalOrTimeout(job, &QKeychain::Job::finished, answerTime, this, time_);
    // Not told means the wait timed out: the answer becomes noKeyring, with "no answer within 20
    // s".
    if (!ending->told) {
        ending->answer.outcome = SecretAnswer::Outcome::noKeyring;
        ending->answer.error = QStringLiteral("no answer within %1 s").arg(answerTime.count());
    }
    co_return ending->answer;
}

QString keyringProblem(const SecretAnswer &answer)
{
    // No keyring gives the "unavailable" text; a keyring that answered gives the "refused" text.
    if (!answer.keyringAnswered())
        return QStringLiteral("хранилище паролей системы недоступно (") + answer.error + u')';
    return QStringLiteral("хранилище паролей системы отказало (") + answer.error + u')';
}

QCoro::Task<SecretAnswer> SecretStore::storeVerified(QString key, QString secret)
{
    SecretAnswer stored = co_await store(key, secret);
    if (!stored.done())
        co_return stored;
    SecretAnswer read = co_await this->read(key);
    // A read-back that differs from what was written turns a successful store into failed.
    if (read.done() && read.secret != secret) {
        read.outcome = SecretAnswer::Outcome::failed;
        read.error = QStringLiteral("the keyring gave back something else than was stored");
    }
    // The secret is cleared so the answer does not carry it back to the caller.
    read.secret.clear();
    co_return read;
}

QCoro::Task<SecretAnswer> KeyringSecretStore::read(QString key)
{
    auto *job = new QKeychain::ReadPasswordJob(service());
    job->setKey(key);
    return finish(job);
}

QCoro::Task<SecretAnswer> KeyringSecretStore::store(QString key, QString secret)
{
    auto *job = new QKeychain::WritePasswordJob(service());
    job->setKey(key);
    job->setTextData(secret);
    return finish(job);
}

QCoro::Task<SecretAnswer> KeyringSecretStore::remove(QString key)
{
    auto *job = new QKeychain::DeletePasswordJob(service());
    job->setKey(key);
    SecretAnswer answer = co_await finish(job);
    if (answer.outcome == SecretAnswer::Outcome::notFound)
        answer = SecretAnswer{SecretAnswer::Outcome::done, {}, {}};
    co_return answer;
}

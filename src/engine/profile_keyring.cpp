// A profile's password in the system's keyring, once the operator keeps the profiles' passwords
// there: read from it when the settings hold none, moved to it when the settings hold one. The
// settings' password is emptied only after the keyring gave it back as stored.

#include "profile_session.h"

#include "storage/secret_store.h"
#include "storage/settings.h"

#include <QPointer>

bool ProfileSession::keepsPasswordInKeyring() const
{
    return context_.secrets && context_.secrets() && context_.settings.read(Setting::profilePasswordsInKeyring) == u'1';
}

bool ProfileSession::keyringHolds(const QString &password) const
{
    return keepsPasswordInKeyring() && !password.isEmpty() && keyringPassword_
           && *keyringPassword_ == std::pair(profileId(), password);
}

void ProfileSession::passwordMovedToKeyring(const QString &profileId, const QString &password)
{
    keyringPassword_ = std::pair(profileId, password);
}

void ProfileSession::keepPasswordInKeyring(const QString &password, const QString &enciphered)
{
    const QString id = profileId();
    if (!keepsPasswordInKeyring() || id.isEmpty())
        return;
    if (!password.isEmpty()) {
        tasks().start(QStringLiteral("keyring-password"),
                      [this, id, password, enciphered] { return movePasswordToKeyring(id, password, enciphered); });
    } else if (keyringPassword_ && keyringPassword_->first == id) {
        // The operator emptied the password the keyring gave.
        keyringPassword_.reset();
        tasks().start(QStringLiteral("keyring-password"), [this, id] { return removePasswordFromKeyring(id); });
    } else {
        tasks().start(QStringLiteral("keyring-password"), [this, id] { return readPasswordFromKeyring(id); });
    }
}

QCoro::Task<> ProfileSession::readPasswordFromKeyring(QString id)
{
    const QPointer<ProfileSession> self(this);
    const SecretAnswer answer = co_await context_.secrets()->read(SecretKey::profile(id));
    if (!self || profileId() != id)
        co_return;
    if (answer.done()) {
        keyringPassword_ = std::pair(id, answer.secret);
        if (view.password().isEmpty())
            view.setPassword(answer.secret);
    } else if (answer.outcome != SecretAnswer::Outcome::notFound) {
        writeLog(QStringLiteral("пароль анкеты не прочитан: ") + keyringProblem(answer), 1);
    }
}

QCoro::Task<> ProfileSession::removePasswordFromKeyring(QString id)
{
    const QPointer<ProfileSession> self(this);
    const SecretAnswer removed = co_await context_.secrets()->remove(SecretKey::profile(id));
    if (self && !removed.done())
        writeLog(QStringLiteral("пароль анкеты не удалён из хранилища паролей системы: ") + keyringProblem(removed), 1);
}

QCoro::Task<> ProfileSession::movePasswordToKeyring(QString id, QString password, QString enciphered)
{
    const QPointer<ProfileSession> self(this);
    const SecretAnswer stored = co_await context_.secrets()->storeVerified(SecretKey::profile(id), password);
    if (!self || profileId() != id || settings_.read(Setting::password) != enciphered)
        co_return;  // another password was saved meanwhile: its own move follows
    if (!stored.done()) {
        writeLog(QStringLiteral("пароль анкеты остался зашифрованным в настройках: ") + keyringProblem(stored), 1);
        co_return;
    }
    try {
        settings_.write(Setting::password, QString());
    } catch (const VelarionError &e) {
        writeLog(QStringLiteral("пароль анкеты остался зашифрованным в настройках: ") + e.message(), 1);
        co_return;
    }
    keyringPassword_ = std::pair(id, password);
}

// Passwords in the system's keyring: the agency server's whenever a keyring answers, the
// profiles' when the operator asks for it. A password leaves the settings only once the keyring
// gave it back as stored, so a keyring that fails or is missing loses nothing: the settings keep
// the enciphered password as they always did.

#include "velarion.h"

#include "core/codepage.h"
#include "core/pending_secret.h"
#include "profile_settings.h"
#include "storage/cipher.h"
#include "storage/secret_store.h"
#include "storage/settings.h"

#include <QPointer>

namespace {

const QString serverPasswordKept = QStringLiteral("пароль сервера общей истории остался зашифрованным в настройках: ");

} // namespace

void Velarion::useSecretStore(std::unique_ptr<SecretStore> store)
{
    secrets_ = std::move(store);
    keyringServerPassword_.reset();
}

bool Velarion::startKeyringTask(std::function<QCoro::Task<>()> make)
{
    return tasks_.start(QStringLiteral("keyring-%1").arg(++keyringTasks_), std::move(make));
}

void Velarion::takeServerPasswordFromKeyring(HistoryServerAddress &address)
{
    if (!keyringServerPassword_) {
        auto pending = std::make_shared<PendingSecret>();
        keyringServerPassword_ = pending;
        if (!startKeyringTask([this, pending] { return readServerPassword(pending); }))
            pending->give({});
    }
    if (const std::optional<QString> known = keyringServerPassword_->now())
        address.password = *known;
    else
        address.passwordToCome = keyringServerPassword_;
}

QCoro::Task<> Velarion::readServerPassword(std::shared_ptr<PendingSecret> pending)
{
    const SecretAnswer answer = co_await secrets_->read(SecretKey::historyServer());
    if (!answer.done())
        writeLog(QStringLiteral("пароль сервера общей истории не прочитан: ") + keyringProblem(answer), 1);
    pending->give(answer.secret);
}

void Velarion::keepServerPasswordInKeyring(const HistoryServerAddress &address, const QString &enciphered)
{
    if (address.password.isEmpty() && (address.passwordToCome || (keyringServerPassword_ && !keyringServerPassword_->now())))
        return;  // an address read before the keyring answered: its password stays there
    if (!enciphered.isEmpty()) {
        const QString password = address.password;
        startKeyringTask([this, password, enciphered] { return moveServerPasswordToKeyring(password, enciphered); });
        return;
    }
    keyringServerPassword_.reset();
    if (settings_->read(Setting::historyPasswordInKeyring) != u'1')
        return;  // no keyring was ever asked: none is now
    settings_->write(Setting::historyPasswordInKeyring, QString());
    startKeyringTask([this] { return removeFromKeyring(SecretKey::historyServer()); });
}

QCoro::Task<> Velarion::moveServerPasswordToKeyring(QString password, QString enciphered)
{
    const SecretAnswer stored = co_await secrets_->storeVerified(SecretKey::historyServer(), password);
    if (settings_->read(Setting::historyPassword) != enciphered)
        co_return;  // stored again meanwhile: that store moves its own password
    if (!stored.done()) {
        writeLog(serverPasswordKept + keyringProblem(stored), 1);
        co_return;
    }
    try {
        // In this order: a kill between the two leaves both, and the settings' one is used.
        settings_->write(Setting::historyPasswordInKeyring, QStringLiteral("1"));
        settings_->write(Setting::historyPassword, QString());
    } catch (const VelarionError &e) {
        writeLog(serverPasswordKept + e.message(), 1);
        co_return;
    }
    auto known = std::make_shared<PendingSecret>();
    known->give(password);
    keyringServerPassword_ = known;
}

QCoro::Task<> Velarion::removeFromKeyring(QString key)
{
    const SecretAnswer removed = co_await secrets_->remove(key);
    if (!removed.done())
        writeLog(QStringLiteral("пароль не удалён из хранилища паролей системы: ") + keyringProblem(removed), 1);
}

bool Velarion::profilePasswordsInKeyring()
{
    return settings_->read(Setting::profilePasswordsInKeyring) == u'1';
}

namespace {

// A stored profile: its ID (the key of its password in the keyring) and its settings.
struct StoredProfile {
    QString id;
    ProfileSettings settings;
};

} // namespace

QCoro::Task<QString> Velarion::keepProfilePasswordsInKeyring(bool on)
{
    try {
        QCoro::Task<QString> moving = moveProfilePasswords(on);
        co_return co_await std::move(moving);
    } catch (const VelarionError &e) {
        co_return QStringLiteral("Настройки не записаны: ") + e.message();
    }
}

QCoro::Task<QString> Velarion::moveProfilePasswords(bool on)
{
    if (!on && !profilePasswordsInKeyring())
        co_return QString();  // on again moves what the settings still hold
    QCoro::Task<SecretAnswer> probing = secrets_->read(SecretKey::historyServer());
    const SecretAnswer probe = co_await std::move(probing);
    if (probe.outcome != SecretAnswer::Outcome::done && probe.outcome != SecretAnswer::Outcome::notFound) {
        writeLog(QStringLiteral("пароли анкет остались в настройках: ") + keyringProblem(probe), 1);
        co_return QStringLiteral("Хранилище паролей системы недоступно: пароли анкет остались в файле настроек.");
    }
    if (on) {
        for (ProfileSession *session : profiles())
            session->saveSettings();  // what is typed now is what moves
    }
    std::vector<StoredProfile> stored;
    if (const QString first = settings_->read(Setting::girlId); !first.isEmpty())
        stored.push_back({first, ProfileSettings(*settings_, {}, logFn())});
    for (const QString &id : storedProfiles())
        stored.push_back({id, ProfileSettings(*settings_, id, logFn())});
    if (on) {
        // Before any password leaves the settings, so that a kill midway loses none.
        settings_->write(Setting::profilePasswordsInKeyring, QStringLiteral("1"));
        bool allMoved = true;
        for (StoredProfile &p : stored) {
            QCoro::Task<bool> moving = movePasswordToKeyring(p.id, p.settings);
            allMoved = co_await std::move(moving) && allMoved;
        }
        co_return allMoved ? QString()
                           : QStringLiteral("Не все пароли анкет перенесены в хранилище паролей системы: остальные "
                                            "остались в файле настроек.");
    }
    QStringList moved;
    bool allBack = true;
    for (StoredProfile &p : stored) {
        QCoro::Task<std::optional<bool>> moving = movePasswordFromKeyring(p.id, p.settings);
        const std::optional<bool> back = co_await std::move(moving);
        allBack = back.value_or(true) && allBack;
        if (back.value_or(false))
            moved << p.id;
    }
    if (!allBack)
        co_return QStringLiteral("Не все пароли анкет вернулись в файл настроек: они остаются в хранилище паролей системы.");
    settings_->write(Setting::profilePasswordsInKeyring, QStringLiteral("0"));
    for (const QString &id : moved) {
        QCoro::Task<> removing = removeFromKeyring(SecretKey::profile(id));
        co_await std::move(removing);
    }
    co_return QString();
}

QCoro::Task<bool> Velarion::movePasswordToKeyring(QString profileId, ProfileSettings &settings)
{
    const QString enciphered = settings.read(Setting::password);
    if (enciphered.isEmpty())
        co_return true;
    const QString password = fromAnsi(cipher_->decrypt(enciphered));
    const SecretAnswer stored = co_await secrets_->storeVerified(SecretKey::profile(profileId), password);
    if (!stored.done()) {
        writeLog(QStringLiteral("пароль анкеты ") + profileId + QStringLiteral(" остался зашифрованным в настройках: ")
                     + keyringProblem(stored),
                 1);
        co_return false;
    }
    if (settings.read(Setting::password) != enciphered)
        co_return true;  // saved anew meanwhile: that save moves it
    settings.write(Setting::password, QString());
    if (ProfileSession *session = openProfileOf(profileId))
        session->passwordMovedToKeyring(profileId, password);
    co_return true;
}

QCoro::Task<std::optional<bool>> Velarion::movePasswordFromKeyring(QString profileId, ProfileSettings &settings)
{
    const SecretAnswer kept = co_await secrets_->read(SecretKey::profile(profileId));
    if (kept.outcome == SecretAnswer::Outcome::notFound)
        co_return std::nullopt;
    if (!kept.done()) {
        writeLog(QStringLiteral("пароль анкеты ") + profileId + QStringLiteral(" остался в хранилище паролей системы: ")
                     + keyringProblem(kept),
                 1);
        co_return false;
    }
    if (!settings.read(Setting::password).isEmpty())
        co_return true;  // the settings' own is the one in use
    const QString enciphered = cipher_->encrypt(toAnsi(kept.secret));
    settings.write(Setting::password, enciphered);
    co_return settings.read(Setting::password) == enciphered;
}

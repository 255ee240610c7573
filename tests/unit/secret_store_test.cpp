// The keyring as the program keeps its secrets in it, against a private keyring daemon.

#include "keyring_session.h"
#include "storage/secret_store.h"

#include <QCoroTask>
#include <gtest/gtest.h>

namespace {

using Outcome = SecretAnswer::Outcome;

TEST(SecretStore, KeepsReadsReplacesAndRemovesASecretUnderItsKey)
{
    REQUIRE_PRIVATE_KEYRING();
    KeyringSecretStore keyring;
    const QString key = SecretKey::profile(QStringLiteral("C100201"));
    struct Step {
        const char *what;
        std::function<QCoro::Task<SecretAnswer>()> call;
        Outcome outcome;
        QString secret;
    };
    const std::vector<Step> steps = {
        {"read before any store", [&] { return keyring.read(key); }, Outcome::notFound, {}},
        {"store", [&] { return keyring.store(key, QStringLiteral("пароль 1")); }, Outcome::done, {}},
        {"read it back", [&] { return keyring.read(key); }, Outcome::done, QStringLiteral("пароль 1")},
        {"a second key is apart", [&] { return keyring.read(SecretKey::historyServer()); }, Outcome::notFound, {}},
        {"store verified replaces", [&] { return keyring.storeVerified(key, QStringLiteral("pw2;\"=")); }, Outcome::done, {}},
        {"read the new one", [&] { return keyring.read(key); }, Outcome::done, QStringLiteral("pw2;\"=")},
        {"remove", [&] { return keyring.remove(key); }, Outcome::done, {}},
        {"read after remove", [&] { return keyring.read(key); }, Outcome::notFound, {}},
        {"remove what is not there", [&] { return keyring.remove(key); }, Outcome::done, {}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        const SecretAnswer answer = QCoro::waitFor(step.call());
        EXPECT_EQ(answer.outcome, step.outcome) << answer.error.toStdString();
        EXPECT_TRUE(answer.keyringAnswered());
        EXPECT_EQ(answer.secret, step.secret);
    }
}

} // namespace

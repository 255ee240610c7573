// The keyring as the program keeps its secrets in it, against a private keyring daemon.

#include "keyring_session.h"
#include "storage/secret_store.h"
#include "wait_until.h"

#include <QCoroTask>
#include <gtest/gtest.h>
#include <optional>
#include <signal.h>

namespace {

using Outcome = SecretAnswer::Outcome;

TEST(SecretStore, KeepsReadsReplacesAndRemovesASecretUnderItsKey)
{
    // Guards the test on the private keyring this file runs against.
    REQUIRE_PRIVATE_KEYRING();
    KeyringSecretStore keyring(realTime());
    // The key under which a profile's secret is kept.
    const QString key = SecretKey::profile(QStringLiteral("C100201"));
    struct Step {
        const char *what;
        std::function<QCoro::Task<SecretAnswer>()> call;
        Outcome outcome;
        QString secret;
    };
    // The steps run in order on one keyring, and each expects the state the earlier ones left.
    // "read after remove" expects notFound only because "remove" ran before it. The last step
    // shows that removing an absent key still ends as done.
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
        // waitFor drives the coroutine to completion before the step is checked.
        const SecretAnswer answer = QCoro::waitFor(step.call());
        EXPECT_EQ(answer.outcome, step.outcome) << answer.error.toStdString();
        // Every step, notFound included, must count as an answer from the keyring.
        EXPECT_TRUE(answer.keyringAnswered());
        EXPECT_EQ(answer.secret, step.secret);
    }
}

// Stores the call's result into *answer once it arrives, so the test can check whether an answer
// exists at a given point of virtual time; answer must outlive the task.
QCoro::Task<> answerInto(QCoro::Task<SecretAnswer> call, std::optional<SecretAnswer> *answer)
{
    *answer = co_await std::move(call);
}

// A keyring daemon that hangs (here: stopped) must not hold the program: its calls end as if no
// keyring answered once their time is up.
TEST(SecretStore, AKeyringThatNeverAnswersCountsAsNoneOnceItsTimeIsUp)
{
    REQUIRE_PRIVATE_KEYRING();
    // One real read must succeed before the daemon is stopped, so a daemon that is absent fails
    // here instead of passing as a timeout.
    ASSERT_EQ(QCoro::waitFor(KeyringSecretStore(realTime()).read(QStringLiteral("wake"))).outcome, Outcome::notFound);
    const pid_t keyringPid = pid_t(KeyringSession::shared().keyringPid());
    ASSERT_GT(keyringPid, 0);
    VirtualTime time;
    // Built on VirtualTime, so the answer time elapses only through advance.
    KeyringSecretStore keyring(time);
    struct Call {
        const char *what;
        std::function<QCoro::Task<SecretAnswer>()> call;
    };
    const std::vector<Call> calls = {
        {"read", [&] { return keyring.read(QStringLiteral("stuck")); }},
        {"store", [&] { return keyring.store(QStringLiteral("stuck"), QStringLiteral("pw")); }},
        {"remove", [&] { return keyring.remove(QStringLiteral("stuck")); }},
    };
    // SIGSTOP freezes the daemon. GoesOn sends SIGCONT when the test body's scope ends, including
    // when an ASSERT returns early, so later tests find it running.
    ASSERT_EQ(::kill(keyringPid, SIGSTOP), 0);
    struct GoesOn {
        pid_t pid;
        ~GoesOn() { ::kill(pid, SIGCONT); }
    } goesOn{keyringPid};
    for (const Call &c : calls) {
        SCOPED_TRACE(c.what);
        std::optional<SecretAnswer> answer;
        QCoro::Task<> calling = answerInto(c.call(), &answer);
        // One millisecond short of answerTime no result may exist yet; the final millisecond must
        // end the call.
        time.advance(KeyringSecretStore::answerTime - std::chrono::milliseconds(1));
        EXPECT_FALSE(answer.has_value());
        time.advance(std::chrono::milliseconds(1));
        // waitUntil gives the event loop the chance to deliver the timed-out result.
        EXPECT_TRUE(waitUntil([&] { return answer.has_value(); }));
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->outcome, Outcome::noKeyring);
        EXPECT_FALSE(answer->keyringAnswered());
        // The message names the 20 s span.
        EXPECT_EQ(answer->error, QStringLiteral("no answer within 20 s"));
    }
}

} // namespace

// Reads on a worker that Stop and close do not wait for, the program folder's lock, and a
// process memory that holds the password kept out of core dumps.

#include "core/platform.h"
#include "site/off_thread.h"
#include "site/site_connection.h"
#include "temp_program_dir.h"
#include "wait_until.h"

#include <QCoroTask>
#include <QThreadPool>
#include <gtest/gtest.h>
#include <semaphore>
#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

namespace {

struct Read {
    QString value;
    Failure failure = Failure::other;
    bool failed = false;
};

QCoro::Task<Read> readVia(SiteConnection &site, std::function<QString()> work)
{
    Read r;
    try {
        r.value = co_await offThread(&site, std::move(work));
    } catch (const VelarionError &e) {
        r.failed = true;
        r.failure = e.kind();
    }
    co_return r;
}

// A read that has not ended when the connection abandons its reads ends at once as abandoned;
// the worker finishes by itself later and its result goes nowhere.
TEST(OffThread, AbandonedReadEndsWithoutWaitingForTheWorker)
{
    VirtualTime time;
    SiteConnection site(QStringLiteral("http://127.0.0.1:9"), time);
    auto release = std::make_shared<std::binary_semaphore>(0);
    QCoro::Task<Read> task = readVia(site, [release] {
        release->acquire();  // a page whose reading takes as long as the test wants
        return QStringLiteral("late");
    });
    site.abandonReads();
    const Read r = QCoro::waitFor(std::move(task));
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.failure, Failure::abandoned);
    release->release();
    QThreadPool::globalInstance()->waitForDone();
}

TEST(OffThread, ReadsEndWithTheirValueOrTheirFailure)
{
    VirtualTime time;
    SiteConnection site(QStringLiteral("http://127.0.0.1:9"), time);
    EXPECT_EQ(QCoro::waitFor(readVia(site, [] { return QStringLiteral("page"); })).value, QStringLiteral("page"));
    const Read bad = QCoro::waitFor(readVia(site, []() -> QString {
        throw VelarionError(QStringLiteral("bad page"), Failure::malformedPage);
    }));
    EXPECT_TRUE(bad.failed);
    EXPECT_EQ(bad.failure, Failure::malformedPage);
    const Read unexpected = QCoro::waitFor(readVia(site, []() -> QString { throw std::length_error("too long"); }));
    EXPECT_TRUE(unexpected.failed);
    EXPECT_EQ(unexpected.failure, Failure::other);
    // An abandonment with no read waiting changes nothing for the reads after it.
    site.abandonReads();
    EXPECT_EQ(QCoro::waitFor(readVia(site, [] { return QStringLiteral("next"); })).value, QStringLiteral("next"));
}

// The code waiting on a read belongs to an object that goes away while the worker is still at it:
// the worker's end, when it comes, resumes nothing.
TEST(OffThread, AReadWhoseOwnerIsGoneResumesNothing)
{
    auto owner = std::make_unique<QObject>();
    auto release = std::make_shared<std::binary_semaphore>(0);
    bool resumed = false;
    auto wait = [](QObject *owner, std::shared_ptr<std::binary_semaphore> release, bool &resumed) -> QCoro::Task<> {
        co_await offThread<QString>(owner, [release] {
            release->acquire();
            return QStringLiteral("late");
        });
        resumed = true;
    };
    QCoro::Task<> task = wait(owner.get(), release, resumed);
    owner.reset();
    release->release();
    QThreadPool::globalInstance()->waitForDone();
    // The worker's end is posted by now; a call posted after it runs after it.
    QObject marker;
    bool turned = false;
    QMetaObject::invokeMethod(&marker, [&turned] { turned = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(waitUntil([&turned] { return turned; }));
    EXPECT_FALSE(resumed);
}

TEST(FileLock, OneHolderAtATimeEvenWithinOneProcess)
{
    TempProgramDir dir;
    const QString file = dir.file(QStringLiteral("velarion.lock"));
    {
        FileLock first(file);
        ASSERT_TRUE(first.held());
        FileLock second(file);
        EXPECT_FALSE(second.held());
    }
    FileLock again(file);
    EXPECT_TRUE(again.held());
}

#ifdef Q_OS_LINUX
TEST(ProcessMemory, IsKeptOutOfCoreDumps)
{
    protectProcessMemory();
    EXPECT_EQ(::prctl(PR_GET_DUMPABLE), 0);
}
#endif

} // namespace

#include "mailing_run.h"

#include <QRandomGenerator>

bool passesPhotoFilter(int filter, const Man &man)
{
    switch (filter) {
    case 0:
        return true;
    case 1:
        return !man.photo.isEmpty();
    case 2:
        return man.photo.isEmpty();
    default:
        return false;
    }
}

namespace {

int pauseBetweenAttempts(const Pace &pace)
{
    if (pace.pauseMaxSeconds <= 0)
        return 0;
    return int(QRandomGenerator::global()->bounded(pace.pauseMinSeconds, pace.pauseMaxSeconds + 1));
}

} // namespace

QCoro::Task<> runMailingPasses(MailingPasses run)
{
    bool firstAttempt = true;
    // One pass after another as turns of this loop: the stack stays flat however long the run.
    for (int pass = 1;; ++pass) {
        const menArr men = co_await run.searchMen();
        if (run.halted())
            co_return;  // the search found the session ended: there is nobody to log out
        if (men.isEmpty())
            run.noMenFound();
        if (!run.active()) {
            co_await run.logoutAndReset();
            co_return;
        }
        const int sentBefore = run.sentCount();
        bool attempted = false;
        bool skipped = false;
        for (qsizetype i = 0; i < men.size(); ++i) {
            const Man &man = men[i];
            if (passesPhotoFilter(run.photoFilter(), man)) {
                const QString skip = run.skipReason(man);
                if (!skip.isEmpty()) {
                    run.log(QStringLiteral("мужчина ") + man.id + QStringLiteral(" пропущен: ") + skip);
                    skipped = true;
                } else if (run.dailyCapReached()) {
                    // ends the run: the checks below log out
                } else {
                    co_await run.waitWhilePaused();
                    const int wait = firstAttempt ? 0 : pauseBetweenAttempts(run.pace);
                    if (wait > 0 && run.active())
                        co_await run.pause(wait, QStringLiteral("пауза между письмами %1 сек.").arg(wait));
                    co_await run.waitWhilePaused();  // and one pressed during that wait holds the letter
                    if (run.active()) {
                        run.progress(int(i) + 1, int(men.size()), pass);
                        firstAttempt = false;
                        attempted = true;
                        co_await run.sendTo(man);
                    }
                }
            }
            if (run.halted())
                co_return;
            if (!run.active()) {
                co_await run.logoutAndReset();
                co_return;
            }
        }
        // A pass that sent nothing is not searched again at once; one that only skipped men
        // always waits, so that a run never spins on searches.
        int wait = run.sentCount() == sentBefore ? run.pace.passPauseSeconds : 0;
        if (!attempted && skipped && wait <= 0)
            wait = Pace::skippedPassPauseSeconds;
        if (wait > 0) {
            co_await run.waitWhilePaused();
            if (run.active())
                co_await run.pause(wait, QStringLiteral("пауза перед новым поиском %1 сек.").arg(wait));
        }
        co_await run.waitWhilePaused();  // a pause pressed during the pass pause holds the search
        if (!run.active()) {
            co_await run.logoutAndReset();
            co_return;
        }
    }
}

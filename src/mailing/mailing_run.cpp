#include "mailing_run.h"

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

QCoro::Task<> runMailingPasses(MailingPasses run)
{
    // One pass after another as turns of this loop: the stack stays flat however long the run.
    for (;;) {
        const menArr men = co_await run.searchMen();
        if (men.isEmpty())
            run.noMenFound();
        if (!run.active()) {
            co_await run.logoutAndReset();
            co_return;
        }
        for (const Man &man : men) {
            if (passesPhotoFilter(run.photoFilter(), man))
                co_await run.sendTo(man);
            if (run.halted())
                co_return;
            if (!run.active()) {
                co_await run.logoutAndReset();
                co_return;
            }
        }
    }
}

#pragma once
// The mailing run's loop and what it decides on its own, apart from the site's answers.

#include "core/records.h"

#include <functional>
#include <qcoro/qcorotask.h>

// Photo filter: 0 every man, 1 only with a photo, 2 only without; any other index lets nobody through.
bool passesPhotoFilter(int filter, const Man &man);

// What the run's loop needs from the profile it runs for.
struct MailingPasses {
    std::function<QCoro::Task<menArr>()> searchMen;      // one men search, listed in the window
    std::function<QCoro::Task<>(const Man &)> sendTo;   // one send attempt and its answer applied
    std::function<QCoro::Task<>()> logoutAndReset;
    std::function<bool()> active;       // mailingActive: false once Stop or an answer ended the run
    std::function<bool()> halted;       // runHalted: the send step has logged out already
    std::function<int()> photoFilter;   // the photo filter's index, read per man
    std::function<void()> noMenFound;   // the search found nobody: the run ends
};

// Pass after pass over the men online until Stop or the site's answers end the run, then the
// logout (unless the send step did it).
QCoro::Task<> runMailingPasses(MailingPasses run);

#pragma once
// The mailing run's loop and what it decides on its own, apart from the site's answers.

#include "core/records.h"

#include <functional>
#include <qcoro/qcorotask.h>

// Photo filter: 0 every man, 1 only with a photo, 2 only without; any other index lets nobody through.
bool passesPhotoFilter(int filter, const Man &man);

// The run's pace and choice of men, per profile. The defaults are the plain run: no pauses,
// nobody skipped, no daily cap.
struct Pace {
    int pauseMinSeconds = 0;   // between two send attempts: a random whole number of seconds
    int pauseMaxSeconds = 0;   // from min to max, before every attempt but the run's first
    int passPauseSeconds = 0;  // before searching again after a pass that sent nothing
    bool skipAnswered = false; // men whose answer today was final get no request
    bool skipAgencyWritten = false;  // men the agency wrote today, or at their daily limit, get none
    // A pass that only skipped men waits this long when passPauseSeconds is 0.
    static constexpr int skippedPassPauseSeconds = 60;
};

// What the run's loop needs from the profile it runs for.
struct MailingPasses {
    std::function<QCoro::Task<menArr>()> searchMen;      // one men search, listed in the window
    std::function<QCoro::Task<>(const Man &)> sendTo;   // one send attempt and its answer applied
    std::function<QCoro::Task<>()> logoutAndReset;
    std::function<bool()> active;       // mailingActive: false once Stop or an answer ended the run
    std::function<bool()> halted;       // runHalted: the send step or the search has ended the session
    std::function<int()> photoFilter;   // the photo filter's index, read per man
    std::function<void()> noMenFound;   // the search found nobody: the run ends

    Pace pace;
    // Waits seconds unless the run ends first (the line goes to the log and the status bar).
    std::function<QCoro::Task<>(int seconds, QString line)> pause;
    // Why this man gets no request (blocked, or answered today); empty: he gets one.
    std::function<QString(const Man &)> skipReason;
    std::function<void(const QString &line)> log;
    std::function<int()> sentCount;          // mails sent by the run so far
    std::function<bool()> dailyCapReached;   // true ends the run before the next attempt
    std::function<QCoro::Task<>()> waitWhilePaused;  // returns once resumed or the run ends
    std::function<void(int man, int men, int pass)> progress;  // before each attempt, from 1
};

// Pass after pass over the men online until Stop or the site's answers end the run, then the
// logout (unless the send step did it).
QCoro::Task<> runMailingPasses(MailingPasses run);

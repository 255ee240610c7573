/*
 * Turns the site's answer codes into the history's outcome names, and groups those names into the
 * not-sent and final sets.
 */
#include "history/attempt_outcome.h"

QString outcomeOfAnswer(int code)
{
    switch (code) {
    case 0:
        return Outcome::sent;
    case 1:
        return Outcome::manDailyLimit;
    case 2:
        return Outcome::profileMaximum;
    case 3:
        return Outcome::quotaA;
    case 4:
    case 7:
        return Outcome::alreadySent;
    case 5:
        return Outcome::refused;
    case 6:
        return Outcome::quotaB;
    // Any code outside 0..7 gives unknownAnswer.
    default:
        return Outcome::unknownAnswer;
    }
}

QVariantList notSentOutcomes()
{
    return {Outcome::manDailyLimit, Outcome::alreadySent, Outcome::refused};
}

bool isNotSent(const QString &outcome)
{
    return notSentOutcomes().contains(outcome);
}

bool isFinalAnswer(const QString &outcome)
{
    // profileMaximum and both quotas are neither sent nor final.
    return outcome == Outcome::sent || isNotSent(outcome);
}

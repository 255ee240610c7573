#pragma once
// What an attempt came to, as the history keeps it, and what the site's answer code means.

#include <QString>
#include <QVariantList>

// What an attempt came to.
namespace Outcome {
inline const QString sent = QStringLiteral("sent");                      // code 0
inline const QString manDailyLimit = QStringLiteral("man-daily-limit");  // code 1
inline const QString profileMaximum = QStringLiteral("profile-maximum"); // code 2
inline const QString quotaA = QStringLiteral("quota-a");                 // code 3
inline const QString alreadySent = QStringLiteral("already-sent");       // codes 4 and 7
inline const QString refused = QStringLiteral("refused");                // code 5
inline const QString quotaB = QStringLiteral("quota-b");                 // code 6
inline const QString unknownAnswer = QStringLiteral("unknown-answer");   // no answer text matched
inline const QString failed = QStringLiteral("failed");                  // a request or page failed
inline const QString templateError = QStringLiteral("template-error");   // the template check refused it
// The confirmation went out and its answer has not come yet; the answer replaces it.
inline const QString pending = QStringLiteral("pending");
// Left pending by a program that was killed: the site most likely took the mail, so it counts
// as sent for the daily cap and for skipping the man, but not in the sent totals.
inline const QString interrupted = QStringLiteral("interrupted");
} // namespace Outcome

// The outcome of the site's answer code 0..7: the one reading of the code, for the run, its pace
// and the history alike.
QString outcomeOfAnswer(int code);
// The answers that refuse this man: they count as "not sent".
bool isNotSent(const QString &outcome);
// The answers after which this man gets nothing more that day: sent, his daily limit, already
// sent, receiving refused.
bool isFinalAnswer(const QString &outcome);
// The outcomes counted as "not sent", in the order the history's queries bind them.
QVariantList notSentOutcomes();

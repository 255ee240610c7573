#pragma once
// The rows of the history: attempts, runs and the totals read from them.

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>

// Why a run ended.
namespace RunEnd {
inline const QString stop = QStringLiteral("stop");
inline const QString profileMaximum = QStringLiteral("profile-maximum");
inline const QString quotas = QStringLiteral("quotas");
inline const QString noMen = QStringLiteral("no-men");
inline const QString closed = QStringLiteral("closed");
inline const QString error = QStringLiteral("error");
inline const QString interrupted = QStringLiteral("interrupted");  // the program was killed during the run
inline const QString dailyCap = QStringLiteral("daily-cap");  // the profile sent its own daily cap
inline const QString schedule = QStringLiteral("schedule");  // the daily window closed
inline const QString sessionLost = QStringLiteral("session-lost");  // the site ended the profile's session
} // namespace RunEnd

struct AttemptRecord {
    QDateTime at;
    qint64 run = 0;
    QString profile;
    QString man;
    QString tplName;
    QString category;
    QString outcome;
    QString detail;  // the reason of a failed attempt
    bool operator==(const AttemptRecord &) const = default;
};

struct RunRecord {
    qint64 id = 0;
    QString profile;
    QDateTime started;
    QDateTime ended;  // invalid while the run goes on
    int sent = 0;
    int notSent = 0;
    int failed = 0;
    QString endReason;
    int pausedSeconds = 0;  // how long the operator held the run paused
};

struct DayTotals {
    QDate day;
    int attempts = 0;
    int sent = 0;
    int notSent = 0;
    int failed = 0;
    int interrupted = 0;  // answers never read: the program was killed (counted in attempts only)
    bool operator==(const DayTotals &) const = default;
};

struct ProfileTotals {
    QString profile;
    DayTotals totals;
    bool operator==(const ProfileTotals &) const = default;
};

struct TemplateTotals {
    QString tplName;
    int sent = 0;
    int notSent = 0;
    bool operator==(const TemplateTotals &) const = default;
};

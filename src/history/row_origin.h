#pragma once
// Where a history row was made: the machine (an ID generated once per program folder and kept in
// its settings) and that machine's host name. Rows of an agency's copies meet on one server, so
// each says where it comes from and when in UTC, besides its local time.

#include "history/history_records.h"

#include <QDateTime>
#include <QTimeZone>
#include <QString>

struct RowOrigin {
    QString machine;
    QString host;
    bool operator==(const RowOrigin &) const = default;
};

// An attempt as it travels to the server: its id in the file it was first written to, and where.
// uid is its identity on the server: local ids start again in a new file.
struct OriginatedAttempt {
    qint64 localId = 0;
    RowOrigin origin;
    QDateTime atUtc;
    AttemptRecord record;
    QString uid;
};

// A run as it travels to the server; record.id is its id in the file it was first written to.
struct OriginatedRun {
    RowOrigin origin;
    QDateTime startedUtc;
    QDateTime endedUtc;  // invalid while the run goes on
    RunRecord record;
    QString uid;
};

// A day's totals of one profile on one machine.
struct OriginTotals {
    RowOrigin origin;
    QString profile;
    DayTotals totals;
    bool operator==(const OriginTotals &) const = default;
};

// "YYYY-MM-DDTHH:MM:SSZ", empty for an invalid time.
inline QString utcText(const QDateTime &when)
{
    return when.isValid() ? when.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'")) : QString();
}

inline QDateTime fromUtcText(const QString &text)
{
    QDateTime t = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
    t.setTimeZone(QTimeZone::utc());
    return t;
}

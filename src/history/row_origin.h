#pragma once
// Where a history row was made: the machine (an ID generated once per program folder and kept in
// its settings) and that machine's host name. Rows of an agency's copies meet on one server, so
// each says where it comes from and when in UTC, besides its local time. The agency's reports
// call a machine by the name its operator gave it, which the server keeps apart from the rows,
// so that a machine renamed shows its new name on its old rows too.

#include "history/history_records.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QTimeZone>
#include <algorithm>

struct RowOrigin {
    QString machine;
    QString host;
    QString name = {};  // what the agency's reports call the machine; empty: not known
    bool operator==(const RowOrigin &) const = default;
};

// A text of another machine's rows on one line: a line break or other control character in it
// becomes a space.
inline QString oneLine(QString text)
{
    for (QChar &c : text) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = u' ';
    }
    return text;
}

// The machine as a report names it: its name, else its host name, else its ID.
inline QString machineLabel(const RowOrigin &origin)
{
    return oneLine(!origin.name.isEmpty() ? origin.name : !origin.host.isEmpty() ? origin.host : origin.machine).trimmed();
}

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

// The agency's week in its reports: the chosen day and the six before it.
constexpr int agencyWeekDays = 7;

// Totals per machine and profile summed per machine (the profile left empty), in the order the
// machines first come.
inline QList<OriginTotals> totalsPerMachine(const QList<OriginTotals> &rows)
{
    QList<OriginTotals> machines;
    for (const OriginTotals &row : rows) {
        auto same = std::find_if(machines.begin(), machines.end(),
                                 [&row](const OriginTotals &m) { return m.origin.machine == row.origin.machine; });
        if (same == machines.end()) {
            machines.append(OriginTotals{row.origin, QString(), row.totals});
            continue;
        }
        DayTotals &sum = same->totals;
        sum.attempts += row.totals.attempts;
        sum.sent += row.totals.sent;
        sum.notSent += row.totals.notSent;
        sum.failed += row.totals.failed;
        sum.interrupted += row.totals.interrupted;
    }
    return machines;
}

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

#pragma once
// The agency's lists that every machine honours: the men blocked for the whole agency (kept on
// the agency's server, with a copy in the program folder so that a run without the server still
// honours the last list read), and the men the agency already wrote today.

#include <QDateTime>
#include <QList>
#include <QString>

// A man no profile of the agency writes to: who blocked him (the machine's name and the
// profile it had open) and when.
struct AgencyBlock {
    QString man;
    QString blockedBy;
    QString profile;
    QDateTime at;  // UTC
    bool operator==(const AgencyBlock &) const = default;
};

// A man who got a mail today from a profile of the agency, or whose answer today was the site's
// "his daily limit".
struct AgencyWritten {
    QString man;
    QString profile;  // the profile that wrote him (the first one that day)
    bool dailyLimit = false;
    bool operator==(const AgencyWritten &) const = default;
};

// The block list as read: from the server, or from the copy when the server could not be read.
struct AgencyBlocksReading {
    QList<AgencyBlock> blocks;
    bool fromServer = false;
    QString problem;     // why the server was not read, or why the copy was not saved or read
    QDateTime copySaved; // the copy's time when it was read instead (UTC); invalid: no copy
    bool changed = false; // a block or an unblock changed the list
};

// The copy of the block list: written whole to a temporary file renamed over the old one, so a
// kill leaves the old copy or the new one. Empty text when saved; otherwise why not.
QString saveAgencyBlocks(const QString &path, const QList<AgencyBlock> &blocks, const QDateTime &savedUtc);
// Reads the copy; a missing file is an empty list. A damaged file reads as empty, with a problem;
// entries without a man are left out.
AgencyBlocksReading readAgencyBlocks(const QString &path);

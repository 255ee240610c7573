#pragma once
// A lady profile's ID: the Latin capital letter C and six ASCII digits ("C100200"). It names a
// settings section, a line of the profile list and files in the program folder, so nothing else
// is taken for one.

#include <QString>

bool isWellFormedProfileId(const QString &text);

// Why text is not taken for a profile ID, and what one looks like; the lower-case end of a
// sentence, for the caller to lead.
QString profileIdRefusal(const QString &text);

// dir + prefix + profileId + suffix, a file directly inside dir. Throws VelarionError (with
// profileIdRefusal) for anything but a well-formed ID.
QString profileFilePath(const QString &dir, const QString &prefix, const QString &profileId, const QString &suffix);

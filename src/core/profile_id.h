#pragma once
// A lady profile's ID: the Latin capital letter C and six ASCII digits ("C100200"). It names a
// settings section, a line of the profile list and files in the program folder, so nothing else
// is taken for one.

#include <QString>

bool isWellFormedProfileId(const QString &text);

// The letter an operator means typing key at the start of an ID: the Latin C for the Cyrillic С
// and с (they look the same) and for a small c; any other key stands for itself.
QChar profileIdLetter(QChar key);
// The ID an operator means by typed: without the spaces around it, its first letter as
// profileIdLetter reads it. It may still be no well-formed ID.
QString normalizedProfileId(const QString &typed);
// typed, normalized, as a profile's ID; throws VelarionError (with profileIdRefusal) when it is
// not one.
QString typedProfileId(const QString &typed);

// What is wrong with text as a profile ID, and what one looks like; the lower-case end of a
// sentence, for the caller to lead.
QString profileIdRefusal(const QString &text);

// dir + prefix + profileId + suffix, a file directly inside dir. Throws VelarionError (with
// profileIdRefusal) for anything but a well-formed ID.
QString profileFilePath(const QString &dir, const QString &prefix, const QString &profileId, const QString &suffix);

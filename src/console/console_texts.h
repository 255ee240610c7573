#pragma once
// What velarion-console says to its operator beyond the window's texts: the list of commands,
// and the window's advice reworded for the console (commands instead of keys and fields).

#include <QString>
#include <QStringList>

// One line per command: "NAME ARGUMENTS — what it does".
QStringList consoleHelpLines();

// An operator message of the window with its advice about keys and fields turned into the
// console commands that do the same.
QString consoleAdvice(QString windowMessage);

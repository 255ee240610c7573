#pragma once
// The window's advice reworded for velarion-console (commands instead of keys and fields).

#include <QString>

// An operator message of the window with its advice about keys and fields turned into the
// console commands that do the same.
QString consoleAdvice(QString windowMessage);

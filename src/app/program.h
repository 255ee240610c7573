#pragma once
// The program with its two windows, from start-up to the end of the event loop.

struct Options;

// Needs a QApplication. Returns the exit code: 1 when start-up refused to run (after its
// messages were closed), otherwise that of the event loop (0 after the main window closed).
int runVelarion(const Options &options);

// Qt's own texts (file dialogs, standard buttons) in Russian, from Qt's translations folder;
// false when they are not installed (the texts stay English). Needs a QCoreApplication.
bool installQtRussian();

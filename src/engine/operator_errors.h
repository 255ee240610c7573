#pragma once
// What the operator reads when an action fails: in Russian, what failed, why, and what to do
// next, chosen by the action and the kind of the failure. The technical message goes to the
// debug memo instead.

#include "core/errors.h"

#include <QString>
#include <optional>

// What can fail before the operator's eyes: the tasks, the main window's controls and what the
// program does on its own.
enum class Action {
    retrieval,       // log in and get the templates
    run,             // the mailing run
    captcha,         // fetch the captcha picture
    update,          // check for an update
    updateDownload,  // fetch an update's files
    close,           // close the program, saving the settings
    startUp,
    exportCsv,       // the statistics window's CSV file
    profileIdEntry,  // the profile ID typed in
    settings,        // the photo filter, or any other setting a console command changes
    ageFrom,
    ageTo,
    startOrStop,
    templateTick,
};

// The name an error line shows for the action: a task's name, or for the main window's controls
// the names those lines have always carried ("ComboBox1", "Button1", ...).
QString actionName(Action action);
// The action of that name; none for a name no action has (a task with no words of its own).
std::optional<Action> actionNamed(const QString &name);

// No action: the words of an action that has none of its own ("Действие не выполнено.").
QString operatorMessage(std::optional<Action> action, Failure kind);
// Why it failed, in one Russian sentence ("Сайт не отвечает.").
QString failureWhy(Failure kind);

#pragma once
// The flags and values the handlers share. One instance lives in the Velarion application
// object, which alone writes it; routines get the values they need as arguments.

#include "core/records.h"

#include <QString>
#include <optional>

struct SharedState {
    bool mailingActive = false;
    bool templatesRequested = false;
    bool loggedIn = false;
    bool runHalted = false;
    bool quotaAReached = false;
    bool quotaBReached = false;
    bool repeatLastTemplate = false;
    std::optional<Template> lastTemplate;
    int selectedTemplateCount = 0;
    menArr menList;
    int sentCount = 0;
    int notSentCount = 0;
    QString templatesDir;  // program folder + "tpl/"
};

#pragma once
// The flags and values a profile's handlers share. Each ProfileSession holds one, and only the
// engine's handlers write it; the routines below the engine get the values they need as arguments.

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

#pragma once
// The flags and values every routine of the program shares. One instance lives in the
// Velarion application object; routines get it by reference.

#include <QList>
#include <QString>
#include <optional>

struct Template {
    int tplId = 0;
    QString tplName;  // the site's at_code
    QString tplType;  // "A" or "B"
    QString tplDesc;  // title
    bool operator==(const Template &) const = default;
};

struct Man {
    QString name;
    QString id;
    QString photo;  // address of his photo, empty when he has none
    bool operator==(const Man &) const = default;
};

struct UpdateFile {
    QString fileName;     // full download URL
    QString fileVersion;  // manifest version text, possibly empty
    QString sha256;       // expected content hash, 64 lower-case hex digits
    bool operator==(const UpdateFile &) const = default;
};

using menArr = QList<Man>;
using tplArr = QList<Template>;
using filesArr = QList<UpdateFile>;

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

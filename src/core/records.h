#pragma once
// The records the routines pass around: men online, admirer mail templates, update files.

#include <QList>
#include <QString>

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

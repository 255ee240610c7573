#pragma once
// A fresh program folder for one test, removed afterwards.

#include "engine/options.h"

#include <QDir>
#include <QString>
#include <QTemporaryDir>

class TempProgramDir {
public:
    // A short path in the system's temporary folder: the program refuses folders past 65 characters.
    TempProgramDir() : dir(QDir::tempPath() + QStringLiteral("/vl-XXXXXX")) {}
    // With a trailing '/', as the program uses it.
    QString path() const { return dir.path() + QLatin1Char('/'); }
    QString file(const QString &name) const { return path() + name; }
    bool isValid() const { return dir.isValid(); }
    // The options of a copy whose executable lives in this folder.
    Options options() const
    {
        Options o;
        o.programDir = path();
        o.exePath = file(QStringLiteral("velarion"));
        return o;
    }

private:
    QTemporaryDir dir;
};

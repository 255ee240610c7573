#pragma once
// A fresh program folder for one test, removed afterwards.

#include "engine/options.h"

#include <QString>
#include <QTemporaryDir>

class TempProgramDir {
public:
    TempProgramDir() : dir(QStringLiteral("/tmp/vl-XXXXXX")) {}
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

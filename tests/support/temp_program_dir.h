#pragma once
// A fresh program folder for one test, removed afterwards.

#include <QString>
#include <QTemporaryDir>

class TempProgramDir {
public:
    TempProgramDir() : dir(QStringLiteral("/tmp/vl-XXXXXX")) {}
    // With a trailing '/', as the program uses it.
    QString path() const { return dir.path() + QLatin1Char('/'); }
    QString file(const QString &name) const { return path() + name; }
    bool isValid() const { return dir.isValid(); }

private:
    QTemporaryDir dir;
};

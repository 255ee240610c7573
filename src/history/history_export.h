#pragma once
// A CSV file of attempts written a batch at a time and saved whole at the end (write, then
// rename): a cancelled or failed export leaves no file, and the old file of that name, if any,
// as it was. Used from one thread at a time (the history's).

#include "history/history_store.h"

#include <QSaveFile>
#include <functional>
#include <memory>

class CsvExportFile {
public:
    // names: the outcome as the file shows it (its code when not given).
    explicit CsvExportFile(QString path, std::function<QString(const QString &outcome)> names = {});
    ~CsvExportFile();

    // Each throws VelarionError (Failure::diskFull when the disk has no room) and returns true.
    bool open();
    bool write(const QList<AttemptRecord> &rows);
    bool commit();
    // Drops what was written; the file of that name stays as it was.
    bool discard();

private:
    [[noreturn]] void fail();

    QString path;
    std::function<QString(const QString &)> names;
    std::unique_ptr<QSaveFile> file;
};

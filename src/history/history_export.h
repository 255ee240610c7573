#pragma once
// The attempts as a CSV file for a spreadsheet.

#include "core/errors.h"
#include "history/history_records.h"
#include "history/row_origin.h"

#include <QSaveFile>
#include <functional>
#include <memory>

// The outcome as a file shows it to the operator.
using OutcomeNames = std::function<QString(const QString &outcome)>;

// The attempts as CSV the way a Russian spreadsheet opens it as it is: UTF-8 with a byte-order
// mark, ';' between fields, CR LF, every field quoted, Russian column names, the outcome named by
// names (its code without), times as dd.MM.yyyy HH:mm:ss. A text that a spreadsheet would run as
// a formula gets a leading apostrophe.
QByteArray attemptsCsv(const QList<AttemptRecord> &attempts, const OutcomeNames &names = {});
// The same lines without the mark and the header, for a file written a batch at a time.
QByteArray attemptsCsvRows(const QList<AttemptRecord> &attempts, const OutcomeNames &names = {});
// The agency's attempts the same way, each with the machine's name beside its profile and the
// machine's ID last (two machines may share a name).
QByteArray agencyAttemptsCsv(const QList<OriginatedAttempt> &attempts, const OutcomeNames &names = {});
QByteArray agencyAttemptsCsvRows(const QList<OriginatedAttempt> &attempts, const OutcomeNames &names = {});
// The agency's totals per day, machine and profile the same way: sent and not sent.
QByteArray agencyDailyTotalsCsv(const QList<OriginTotals> &totals);

// A CSV file of attempts written a batch at a time and saved whole at the end (write, then
// rename): a cancelled or failed export leaves no file, and the old file of that name, if any,
// as it was. Used from one thread at a time (the history's).
class CsvExportFile {
public:
    // names: the outcome as the file shows it (its code when not given). agency: the columns of
    // the agency's attempts (see agencyAttemptsCsv).
    explicit CsvExportFile(QString path, OutcomeNames names = {}, bool agency = false);
    ~CsvExportFile();

    // Each throws VelarionError and returns true. The failure's kind tells a missing folder
    // (Failure::folderMissing), one that may not be written (Failure::accessDenied) and a full
    // disk (Failure::diskFull) apart.
    bool open();
    bool write(const QList<AttemptRecord> &rows);
    bool write(const QList<OriginatedAttempt> &rows);
    bool commit();
    // Drops what was written; the file of that name stays as it was.
    bool discard();

    // Saves bytes as the whole file at path, the same way; throws as the above.
    static bool save(const QString &path, const QByteArray &bytes);

private:
    bool openFile();
    bool writeBytes(const QByteArray &bytes);
    [[noreturn]] void fail();
    Failure writeFailureKind() const;

    QString path;
    OutcomeNames names;
    bool agency;
    std::unique_ptr<QSaveFile> file;
};

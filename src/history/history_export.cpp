/*
 * Builds CSV text from attempt records and writes it to disk through QSaveFile, so the named file
 * appears only when the export is committed. A CsvExportFile is opened once, which writes the mark
 * and the header, then takes any number of write() batches, then commit() renames the temporary
 * into place. Every failure goes through fail(), which works out the kind of failure, drops the
 * unsaved data and throws. An uncommitted file is dropped in the destructor.
 */
#include "history/history_export.h"

#include "core/errors.h"

#include <QFileInfo>
#include <QStringList>
#include <QStorageInfo>

CsvExportFile::CsvExportFile(QString p, OutcomeNames n, bool agencyColumns)
    : path(std::move(p)), names(std::move(n)), agency(agencyColumns)
{
}

CsvExportFile::~CsvExportFile()
{
    // A file neither committed nor discarded is dropped here, so an export abandoned by an
    // exception or a cancel leaves no file behind.
    discard();
}

bool CsvExportFile::openFile()
{
    // QSaveFile writes to a temporary and replaces path only at commit().
    file = std::make_unique<QSaveFile>(path);
    if (!file->open(QIODevice::WriteOnly))
        fail();
    // Reached only when opening succeeded, since fail() throws; the bool lets calls chain with &&.
    return true;
}

bool CsvExportFile::open()
{
    openFile();
    // An empty list yields only the mark and the header, which fix the column set that write()
    // later fills.
    return writeBytes(agency ? agencyAttemptsCsv({}) : attemptsCsv({}));  // the mark and the header
}

bool CsvExportFile::write(const QList<AttemptRecord> &rows)
{
    return writeBytes(attemptsCsvRows(rows, names));
}

bool CsvExportFile::write(const QList<OriginatedAttempt> &rows)
{
    return writeBytes(agencyAttemptsCsvRows(rows, names));
}

bool CsvExportFile::writeBytes(const QByteArray &bytes)
{
    // With no open file (never opened, or already committed or discarded), nothing is written and
    // false comes back, without a throw.
    if (!file)
        return false;
    // Flushed at once: a failed flush inside commit() would go unnoticed.
    if (file->write(bytes) != bytes.size() || !file->flush())
        fail();
    return true;
}

bool CsvExportFile::save(const QString &path, const QByteArray &bytes)
{
    // Built without names or agency columns and opened with openFile() rather than open(), so
    // bytes go out exactly as given, with no header added.
    CsvExportFile whole(path);
    return whole.openFile() && whole.writeBytes(bytes) && whole.commit();
}

bool CsvExportFile::commit()
{
    if (!file)
        return false;
    if (!file->commit())
        fail();
    file.reset();
    return true;
}

bool CsvExportFile::discard()
{
    if (file) {
        file->cancelWriting();
        file->commit();  // after cancelWriting: removes what was written, leaves the old file
        file.reset();
    }
    return true;
}

void CsvExportFile::fail()
{
    const QString reason = file->errorString();
    // Taken before discard(): the kind reads file->error(), and discard() resets file.
    const Failure kind = writeFailureKind();
    discard();
    throw VelarionError(QStringLiteral("Cannot write %1: %2").arg(path, reason), kind);
}

// The folder is asked first: a missing or closed folder also leaves the volume's figures unread.
Failure CsvExportFile::writeFailureKind() const
{
    const QFileInfo folder(QFileInfo(path).absolutePath());
    if (!folder.isDir())
        return Failure::folderMissing;
    if (!folder.isWritable())
        return Failure::accessDenied;
    const QStorageInfo volume(folder.absoluteFilePath());
    // Example: with 512-byte blocks, less than 4096 bytes free counts as full; with 16384-byte
    // blocks, less than 16384. An invalid volume leaves only the device's ResourceError to decide.
    const bool full = file->error() == QFileDevice::ResourceError
        || (volume.isValid() && volume.bytesAvailable() < qMax(volume.blockSize(), 4096));
    return full ? Failure::diskFull : Failure::notWritable;
}

namespace {

const QByteArray byteOrderMark("\xEF\xBB\xBF");

// Every field quoted; names and details come from the site and the machines' settings: a leading
// = + - @ must not become a formula.
QString csvField(QString text)
{
    // Example: =SUM(A1) is written as "'=SUM(A1)"; a leading tab or carriage return gets the same
    // apostrophe.
    if (!text.isEmpty() && QStringLiteral("=+-@\t\r").contains(text.front()))
        text.prepend(u'\'');
    // Inner quotes are doubled, so a"b becomes "a""b".
    text.replace(u'"', QStringLiteral("\"\""));
    return u'"' + text + u'"';
}

QByteArray csvLine(const QStringList &texts)
{
    QStringList fields;
    for (const QString &text : texts)
        fields.append(csvField(text));
    return fields.join(u';').toUtf8() + "\r\n";
}

QString csvTime(const QDateTime &at)
{
    return at.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
}

QString outcomeName(const QString &outcome, const OutcomeNames &names)
{
    // Without names, the stored outcome code itself goes into the file.
    return names ? names(outcome) : outcome;
}

} // namespace

QByteArray attemptsCsvRows(const QList<AttemptRecord> &attempts, const OutcomeNames &names)
{
    QByteArray out;
    for (const AttemptRecord &a : attempts) {
        out += csvLine({csvTime(a.at), QString::number(a.run), a.profile, a.man, a.tplName, a.category,
                        outcomeName(a.outcome, names), a.detail});
    }
    return out;
}

QByteArray attemptsCsv(const QList<AttemptRecord> &attempts, const OutcomeNames &names)
{
    // The header is quoted by hand and skips csvField; agencyAttemptsCsv builds the same form
    // through csvLine.
    const QString header = QStringLiteral("\"Время\";\"Рассылка\";\"Анкета\";\"Мужчина\";\"Шаблон\";\"Категория\";"
                                          "\"Результат\";\"Подробности\"\r\n");
    return byteOrderMark + header.toUtf8() + attemptsCsvRows(attempts, names);
}

QByteArray agencyAttemptsCsvRows(const QList<OriginatedAttempt> &attempts, const OutcomeNames &names)
{
    QByteArray out;
    for (const OriginatedAttempt &o : attempts) {
        const AttemptRecord &a = o.record;
        // The column order matches the header below: the machine label third, the machine ID last.
        out += csvLine({csvTime(a.at), QString::number(a.run), machineLabel(o.origin), a.profile, a.man, a.tplName,
                        a.category, outcomeName(a.outcome, names), a.detail, o.origin.machine});
    }
    return out;
}

QByteArray agencyAttemptsCsv(const QList<OriginatedAttempt> &attempts, const OutcomeNames &names)
{
    const QStringList header{QStringLiteral("Время"),     QStringLiteral("Рассылка"),   QStringLiteral("Машина"),
                             QStringLiteral("Анкета"),    QStringLiteral("Мужчина"),    QStringLiteral("Шаблон"),
                             QStringLiteral("Категория"), QStringLiteral("Результат"), QStringLiteral("Подробности"),
                             QStringLiteral("ID машины")};
    return byteOrderMark + csvLine(header) + agencyAttemptsCsvRows(attempts, names);
}

QByteArray agencyDailyTotalsCsv(const QList<OriginTotals> &totals)
{
    QByteArray out = byteOrderMark
        + csvLine({QStringLiteral("День"), QStringLiteral("Машина"), QStringLiteral("Анкета"), QStringLiteral("Отправлено"),
                   QStringLiteral("Не отправлено"), QStringLiteral("ID машины")});
    for (const OriginTotals &t : totals) {
        out += csvLine({t.totals.day.toString(QStringLiteral("dd.MM.yyyy")), machineLabel(t.origin), t.profile,
                        QString::number(t.totals.sent), QString::number(t.totals.notSent), t.origin.machine});
    }
    return out;
}

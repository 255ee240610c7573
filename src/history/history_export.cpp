#include "history/history_export.h"

#include "core/errors.h"

#include <QFileInfo>
#include <QStringList>
#include <QStorageInfo>

CsvExportFile::CsvExportFile(QString p, OutcomeNames n) : path(std::move(p)), names(std::move(n))
{
}

CsvExportFile::~CsvExportFile()
{
    discard();
}

bool CsvExportFile::open()
{
    file = std::make_unique<QSaveFile>(path);
    if (!file->open(QIODevice::WriteOnly))
        fail();
    return write({});  // the header
}

bool CsvExportFile::write(const QList<AttemptRecord> &rows)
{
    if (!file)
        return false;
    const QByteArray bytes = file->pos() == 0 ? attemptsCsv(rows, names) : attemptsCsvRows(rows, names);
    // Flushed at once: a failed flush inside commit() would go unnoticed.
    if (file->write(bytes) != bytes.size() || !file->flush())
        fail();
    return true;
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
    const bool full = file->error() == QFileDevice::ResourceError
        || (volume.isValid() && volume.bytesAvailable() < qMax(volume.blockSize(), 4096));
    return full ? Failure::diskFull : Failure::notWritable;
}

QByteArray attemptsCsvRows(const QList<AttemptRecord> &attempts, const OutcomeNames &names)
{
    auto field = [](QString text) -> QString {
        // Names and details come from the site: a leading = + - @ must not become a formula.
        if (!text.isEmpty() && QStringLiteral("=+-@\t\r").contains(text.front()))
            text.prepend(u'\'');
        text.replace(u'"', QStringLiteral("\"\""));
        return u'"' + text + u'"';
    };
    QByteArray out;
    for (const AttemptRecord &a : attempts) {
        const QStringList fields{field(a.at.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"))), field(QString::number(a.run)),
                                 field(a.profile), field(a.man), field(a.tplName), field(a.category),
                                 field(names ? names(a.outcome) : a.outcome), field(a.detail)};
        out += fields.join(u';').toUtf8() + "\r\n";
    }
    return out;
}

QByteArray attemptsCsv(const QList<AttemptRecord> &attempts, const OutcomeNames &names)
{
    const QString header = QStringLiteral("\"Время\";\"Рассылка\";\"Анкета\";\"Мужчина\";\"Шаблон\";\"Категория\";"
                                          "\"Результат\";\"Подробности\"\r\n");
    return QByteArray("\xEF\xBB\xBF") + header.toUtf8() + attemptsCsvRows(attempts, names);
}

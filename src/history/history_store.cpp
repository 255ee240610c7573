#include "history/history_store.h"

#include "core/errors.h"
#include "core/sql_connection.h"
#include "history/row_origin.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <QVariant>

namespace {

// Bound after the statement's own values: the outcomes counted as sent, not sent and failed.
const QVariantList countedOutcomes = QVariantList{Outcome::sent} + notSentOutcomes() + QVariantList{Outcome::failed};
constexpr int schemaVersion = 4;
// Spelled out rather than bound, so that SQLite can use the index of the pending attempts.
const QString isPending = QStringLiteral("outcome = 'pending'");

const QString countColumns = QStringLiteral("COUNT(*), SUM(outcome = ?), SUM(outcome IN (?, ?, ?)), SUM(outcome = ?), "
                                            "SUM(outcome = ?) FROM attempts WHERE at >= ? AND at < ?");

QVariantList countValues(QDate first, QDate last, const QString &profile = {})
{
    return countedOutcomes
        + QVariantList{Outcome::interrupted, HistoryStore::dayText(first), HistoryStore::dayText(last.addDays(1))}
        + HistoryStore::profileValue(profile);
}

// The first free name beside file for a damaged copy: history.damaged.db, history.damaged-2.db, ...
QString asideName(const QString &file)
{
    const QFileInfo info(file);
    const QString stem = info.path() + u'/' + info.completeBaseName() + QStringLiteral(".damaged");
    QString name = stem + QStringLiteral(".db");
    for (int n = 2; QFile::exists(name); ++n)
        name = stem + u'-' + QString::number(n) + QStringLiteral(".db");
    return name;
}

} // namespace

HistoryStore::HistoryStore(QString file, LogFn logFn) : path(std::move(file)), log(std::move(logFn))
{
    openOrMoveAside(false);
    closeInterruptedRuns();
}

HistoryStore::~HistoryStore()
{
    if (!db)
        return;
    try {
        db->run(QStringLiteral("UPDATE store_state SET value = 0 WHERE name = 'open'"));
    } catch (const VelarionError &) {
        // The next start checks the whole file, as after a crash.
    }
}

void HistoryStore::setOrigin(const QString &machineId, const QString &hostName)
{
    machine = machineId;
    host = hostName;
}

QString HistoryStore::timeText(const QDateTime &when)
{
    return when.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"));
}

QDateTime HistoryStore::fromTimeText(const QString &text)
{
    return QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"));
}

QString HistoryStore::dayText(QDate day)
{
    return day.toString(QStringLiteral("yyyy-MM-dd"));
}

QDate HistoryStore::fromDayText(const QString &text)
{
    return QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
}

QString HistoryStore::profileCondition(const QString &profile)
{
    return profile.isEmpty() ? QString() : QStringLiteral(" AND profile = ?");
}

QVariantList HistoryStore::profileValue(const QString &profile)
{
    return profile.isEmpty() ? QVariantList{} : QVariantList{profile};
}

void HistoryStore::open(bool checkWhole)
{
    const bool fresh = QFileInfo(path).size() == 0;
    db = std::make_unique<SqlConnection>(path);
    // Another copy of the program holding the file must not hold up a run for long.
    db->run(QStringLiteral("PRAGMA busy_timeout = 100"));
    db->run(QStringLiteral("PRAGMA journal_mode = WAL"));
    db->run(QStringLiteral("PRAGMA synchronous = NORMAL"));
    // The whole file is read only when there is reason: the last process did not close it (or
    // was of a version that did not say so), or a statement found it damaged. A clean start
    // opens in constant time however long the history.
    if (checkWhole || (!fresh && leftOpen())) {
        ++fullChecks;
        bool ok = false;
        try {
            QSqlQuery check = db->run(QStringLiteral("PRAGMA quick_check"));
            ok = check.next() && check.value(0).toString() == u"ok";
        } catch (const VelarionError &) {
            // A check that cannot read the file found it damaged too.
        }
        if (!ok)
            throw VelarionError(QStringLiteral("the history file %1 is damaged").arg(path), Failure::damagedFile);
    }
    db->run(QStringLiteral("CREATE TABLE IF NOT EXISTS store_state (name TEXT PRIMARY KEY, value INTEGER)"));
    db->run(QStringLiteral("INSERT OR REPLACE INTO store_state (name, value) VALUES ('open', 1)"));
    db->run(QStringLiteral("CREATE TABLE IF NOT EXISTS attempts (id INTEGER PRIMARY KEY, at TEXT, run INTEGER, "
                           "profile TEXT, man TEXT, template TEXT, category TEXT, outcome TEXT, detail TEXT)"));
    db->run(QStringLiteral("CREATE INDEX IF NOT EXISTS attempts_at ON attempts(at)"));
    db->run(QStringLiteral("CREATE TABLE IF NOT EXISTS runs (id INTEGER PRIMARY KEY, profile TEXT, started TEXT, "
                           "ended TEXT, sent INTEGER, notSent INTEGER, failed INTEGER, endReason TEXT)"));
    // The schema's version: 1 the first tables, 2 runs with their paused time, 3 rows with their
    // machine, host and UTC time and whether the history server has them, 4 rows with their uid. An
    // older file gets what it lacks, rows kept.
    QSqlQuery version = db->run(QStringLiteral("PRAGMA user_version"));
    if (!version.next() || version.value(0).toInt() < schemaVersion) {
        addColumnIfMissing(QStringLiteral("runs"), QStringLiteral("pausedSeconds"), QStringLiteral("INTEGER NOT NULL DEFAULT 0"));
        for (const QString &table : {QStringLiteral("attempts"), QStringLiteral("runs")}) {
            addColumnIfMissing(table, QStringLiteral("machine"), QStringLiteral("TEXT"));
            addColumnIfMissing(table, QStringLiteral("host"), QStringLiteral("TEXT"));
            addColumnIfMissing(table, QStringLiteral("uploaded"), QStringLiteral("INTEGER NOT NULL DEFAULT 0"));
        }
        addColumnIfMissing(QStringLiteral("attempts"), QStringLiteral("atUtc"), QStringLiteral("TEXT"));
        addColumnIfMissing(QStringLiteral("runs"), QStringLiteral("startedUtc"), QStringLiteral("TEXT"));
        addColumnIfMissing(QStringLiteral("runs"), QStringLiteral("endedUtc"), QStringLiteral("TEXT"));
        giveRowsTheirUid();
        db->run(QStringLiteral("PRAGMA user_version = ") + QString::number(schemaVersion));
    }
    db->run(QStringLiteral("CREATE INDEX IF NOT EXISTS attempts_unsent ON attempts(id) WHERE uploaded = 0"));
    // The few attempts whose answer is still to come, found at each start without a scan.
    db->run(QStringLiteral("CREATE INDEX IF NOT EXISTS attempts_pending ON attempts(id) WHERE ") + isPending);
}

// Rows already on the agency's server get the uid the server gives its rows of before uids
// (machine/local id), so they are not stored twice; every other row a random one.
void HistoryStore::giveRowsTheirUid()
{
    for (const QString &table : {QStringLiteral("attempts"), QStringLiteral("runs")}) {
        addColumnIfMissing(table, QStringLiteral("uid"), QStringLiteral("TEXT"));
        db->run(QStringLiteral("UPDATE ") + table
                + QStringLiteral(" SET uid = machine || '/' || id WHERE uid IS NULL AND uploaded = 1 AND machine IS NOT NULL"));
        db->run(QStringLiteral("UPDATE ") + table + QStringLiteral(" SET uid = lower(hex(randomblob(16))) WHERE uid IS NULL"));
    }
}

QString HistoryStore::newUid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Made at its first asking: a file that never meets a server stays as it was.
QString HistoryStore::fileId()
{
    if (!db)
        return {};
    try {
        db->run(QStringLiteral("CREATE TABLE IF NOT EXISTS identity (name TEXT PRIMARY KEY, value TEXT)"));
        db->run(QStringLiteral("INSERT OR IGNORE INTO identity (name, value) VALUES ('file', ?)"), {newUid()});
        QSqlQuery q = db->run(QStringLiteral("SELECT value FROM identity WHERE name = 'file'"));
        return q.next() ? q.value(0).toString() : QString();
    } catch (const VelarionError &) {
        return {};
    }
}

bool HistoryStore::leftOpen()
{
    QSqlQuery known = db->run(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name = 'store_state'"));
    if (!known.next() || known.value(0).toInt() == 0)
        return true;  // written by a version that did not mark its close
    QSqlQuery open = db->run(QStringLiteral("SELECT value FROM store_state WHERE name = 'open'"));
    return !open.next() || open.value(0).toInt() != 0;
}

// A file of an earlier version gets the column with its default; its rows stay as they were.
void HistoryStore::addColumnIfMissing(const QString &table, const QString &column, const QString &type)
{
    QSqlQuery info = db->run(QStringLiteral("PRAGMA table_info(") + table + u')');
    while (info.next()) {
        if (info.value(1).toString() == column)
            return;
    }
    db->run(QStringLiteral("ALTER TABLE ") + table + QStringLiteral(" ADD COLUMN ") + column + u' ' + type);
}

void HistoryStore::openOrMoveAside(bool checkWhole)
{
    try {
        open(checkWhole);
        return;
    } catch (const VelarionError &e) {
        db.reset();
        if (e.kind() != Failure::damagedFile) {
            writeFailed(e.message());
            return;
        }
    }
    const QString aside = asideName(path);
    if (!QFile::rename(path, aside)) {
        writeFailed(QStringLiteral("cannot move the damaged %1 aside").arg(path));
        return;
    }
    QFile::rename(path + QStringLiteral("-wal"), aside + QStringLiteral("-wal"));
    QFile::remove(path + QStringLiteral("-shm"));
    log(QStringLiteral("файл истории рассылки был повреждён и сохранён как ") + QFileInfo(aside).fileName()
            + QStringLiteral("; начата новая история"),
        1);
    try {
        open(false);
    } catch (const VelarionError &e) {
        db.reset();
        writeFailed(e.message());
    }
}

bool HistoryStore::recoverIfDamaged(const VelarionError &e)
{
    if (e.kind() != Failure::damagedFile || recovering)
        return false;
    recovering = true;
    db.reset();
    openOrMoveAside(true);
    recovering = false;
    return db != nullptr;
}

void HistoryStore::writeFailed(const QString &reason)
{
    if (failureLogged)
        return;
    failureLogged = true;
    log(QStringLiteral("история рассылки не записывается: ") + reason, 1);
}

qint64 HistoryStore::beginRun(const QString &profile, const QDateTime &started)
{
    if (!db) {
        writeFailed(QStringLiteral("the history file is not open"));
        return 0;
    }
    const auto insert = [&] {
        const QSqlQuery q = db->run(
            QStringLiteral("INSERT INTO runs (profile, started, sent, notSent, failed, machine, host, startedUtc, uid) "
                           "VALUES (?, ?, 0, 0, 0, ?, ?, ?, ?)"),
            {profile, timeText(started), machine, host, utcText(started), newUid()});
        return q.lastInsertId().toLongLong();
    };
    try {
        return insert();
    } catch (const VelarionError &e) {
        if (!recoverIfDamaged(e)) {
            writeFailed(e.message());
            return 0;
        }
    }
    try {
        return insert();
    } catch (const VelarionError &e) {
        writeFailed(e.message());
        return 0;
    }
}

void HistoryStore::recordAttempt(const AttemptRecord &a)
{
    insertAttempt(a);
}

qint64 HistoryStore::recordPendingAttempt(const AttemptRecord &attempt)
{
    AttemptRecord a = attempt;
    a.outcome = Outcome::pending;
    a.detail.clear();
    return insertAttempt(a);
}

qint64 HistoryStore::insertAttempt(const AttemptRecord &a)
{
    if (!db) {
        writeFailed(QStringLiteral("the history file is not open"));
        return 0;
    }
    qint64 id = 0;
    writeOrRecover([&] {
        id = db->runKept(QStringLiteral("INSERT INTO attempts (at, run, profile, man, template, category, outcome, "
                                        "detail, machine, host, atUtc, uid) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                         {timeText(a.at), a.run, a.profile, a.man, a.tplName, a.category, a.outcome, a.detail, machine,
                          host, utcText(a.at), newUid()})
                 .lastInsertId;
    });
    return id;
}

void HistoryStore::completeAttempt(qint64 id, const AttemptRecord &a)
{
    if (!db) {
        writeFailed(QStringLiteral("the history file is not open"));
        return;
    }
    bool completed = false;
    writeOrRecover([&] {
        const QString complete =
            QStringLiteral("UPDATE attempts SET outcome = ?, detail = ?, uploaded = 0 WHERE id = ? AND ");
        completed = db->runKept(complete + isPending, {a.outcome, a.detail, id}).rowsAffected == 1;
    });
    // Its pending row could not be written, or went with a damaged file: the answer is kept all the same.
    if (!completed && db)
        insertAttempt(a);
}

void HistoryStore::endRun(const RunRecord &r)
{
    if (!db) {
        writeFailed(QStringLiteral("the history file is not open"));
        return;
    }
    writeOrRecover([&] {
        db->runKept(QStringLiteral("UPDATE runs SET ended = ?, sent = ?, notSent = ?, failed = ?, endReason = ?, "
                                   "pausedSeconds = ?, endedUtc = ?, uploaded = 0 WHERE id = ?"),
                    {timeText(r.ended), r.sent, r.notSent, r.failed, r.endReason, r.pausedSeconds, utcText(r.ended), r.id});
    });
}

void HistoryStore::writeOrRecover(const std::function<void()> &write)
{
    try {
        write();
        return;
    } catch (const VelarionError &e) {
        if (!recoverIfDamaged(e)) {
            writeFailed(e.message());
            return;
        }
    }
    try {
        write();  // into the new file
    } catch (const VelarionError &e) {
        writeFailed(e.message());
    }
}

void HistoryStore::closeInterruptedRuns()
{
    if (!db)
        return;
    // Rare (a killed process) and over few runs: a scan of the attempts per run is cheap enough.
    const QString ofRun = QStringLiteral(" FROM attempts WHERE run = runs.id");
    try {
        db->run(QStringLiteral("UPDATE attempts SET outcome = ?, uploaded = 0 WHERE ") + isPending,
                {Outcome::interrupted});
        db->run(QStringLiteral("UPDATE runs SET sent = (SELECT COUNT(*)") + ofRun + QStringLiteral(" AND outcome = ?), ")
                    + QStringLiteral("notSent = (SELECT COUNT(*)") + ofRun + QStringLiteral(" AND outcome IN (?, ?, ?)), ")
                    + QStringLiteral("failed = (SELECT COUNT(*)") + ofRun + QStringLiteral(" AND outcome = ?), ")
                    + QStringLiteral("ended = COALESCE((SELECT MAX(at)") + ofRun + QStringLiteral("), started), ")
                    + QStringLiteral("endedUtc = COALESCE((SELECT MAX(atUtc)") + ofRun + QStringLiteral("), startedUtc), ")
                    + QStringLiteral("uploaded = 0, endReason = ? WHERE ended IS NULL"),
                countedOutcomes + QVariantList{RunEnd::interrupted});
    } catch (const VelarionError &e) {
        writeFailed(e.message());
    }
}

DayTotals HistoryStore::dayTotals(QDate day, const QString &profile)
{
    const QList<DayTotals> days = dailyTotals(day, day, profile);
    return days.isEmpty() ? DayTotals{day} : days.first();
}

QList<DayTotals> HistoryStore::dailyTotals(QDate first, QDate last, const QString &profile)
{
    QList<DayTotals> days;
    for (QDate d = first; d <= last; d = d.addDays(1))
        days.append(DayTotals{d});
    if (!db)
        return days;
    try {
        QSqlQuery q = db->run(QStringLiteral("SELECT substr(at, 1, 10) AS day, ") + countColumns
                                  + profileCondition(profile) + QStringLiteral(" GROUP BY day"),
                              countValues(first, last, profile));
        while (q.next()) {
            const qint64 i = first.daysTo(fromDayText(q.value(0).toString()));
            if (i < 0 || i >= days.size())
                continue;
            days[i].attempts = q.value(1).toInt();
            days[i].sent = q.value(2).toInt();
            days[i].notSent = q.value(3).toInt();
            days[i].failed = q.value(4).toInt();
            days[i].interrupted = q.value(5).toInt();
        }
    } catch (const VelarionError &e) {
        recoverIfDamaged(e);  // read as empty
    }
    return days;
}

QSet<QString> HistoryStore::menAnsweredFinally(QDate day, const QString &profile)
{
    QSet<QString> men;
    if (!db)
        return men;
    try {
        QSqlQuery q = db->run(QStringLiteral("SELECT DISTINCT man FROM attempts WHERE at >= ? AND at < ? AND profile = ? "
                                             "AND outcome IN (?, ?, ?, ?, ?)"),
                              QVariantList{dayText(day), dayText(day.addDays(1)), profile, Outcome::sent}
                                  + notSentOutcomes() + QVariantList{Outcome::interrupted});
        while (q.next())
            men.insert(q.value(0).toString());
    } catch (const VelarionError &e) {
        recoverIfDamaged(e);
        men.clear();
    }
    return men;
}

QList<ProfileTotals> HistoryStore::profileTotals(QDate day)
{
    QList<ProfileTotals> totals;
    if (!db)
        return totals;
    try {
        QSqlQuery q = db->run(QStringLiteral("SELECT profile, ") + countColumns
                                  + QStringLiteral(" GROUP BY profile ORDER BY profile"),
                              countValues(day, day));
        while (q.next()) {
            totals.append(ProfileTotals{q.value(0).toString(),
                                        DayTotals{day, q.value(1).toInt(), q.value(2).toInt(), q.value(3).toInt(),
                                                  q.value(4).toInt(), q.value(5).toInt()}});
        }
    } catch (const VelarionError &e) {
        recoverIfDamaged(e);
        totals.clear();
    }
    return totals;
}

QList<TemplateTotals> HistoryStore::templateTotals(QDate day, const QString &profile)
{
    QList<TemplateTotals> totals;
    if (!db)
        return totals;
    try {
        QSqlQuery q = db->run(QStringLiteral("SELECT template, SUM(outcome = ?), SUM(outcome IN (?, ?, ?)) FROM attempts "
                                             "WHERE at >= ? AND at < ? AND template <> ''")
                                  + profileCondition(profile) + QStringLiteral(" GROUP BY template ORDER BY template"),
                              QVariantList{Outcome::sent} + notSentOutcomes()
                                  + QVariantList{dayText(day), dayText(day.addDays(1))}
                                  + profileValue(profile));
        while (q.next())
            totals.append(TemplateTotals{q.value(0).toString(), q.value(1).toInt(), q.value(2).toInt()});
    } catch (const VelarionError &e) {
        recoverIfDamaged(e);
        totals.clear();
    }
    return totals;
}

QList<AttemptRecord> HistoryStore::attempts(QDate first, QDate last, const QString &profile)
{
    QList<AttemptRecord> rows;
    if (!db)
        return rows;
    try {
        QSqlQuery q = db->run(QStringLiteral("SELECT at, run, profile, man, template, category, outcome, detail "
                                             "FROM attempts WHERE at >= ? AND at < ?")
                                  + profileCondition(profile) + QStringLiteral(" ORDER BY at, id"),
                              QVariantList{dayText(first), dayText(last.addDays(1))} + profileValue(profile));
        while (q.next()) {
            rows.append(AttemptRecord{fromTimeText(q.value(0).toString()), q.value(1).toLongLong(), q.value(2).toString(),
                                      q.value(3).toString(), q.value(4).toString(), q.value(5).toString(),
                                      q.value(6).toString(), q.value(7).toString()});
        }
    } catch (const VelarionError &e) {
        recoverIfDamaged(e);
        rows.clear();
    }
    return rows;
}

QList<AttemptRecord> HistoryStore::attemptsToMan(const QString &man)
{
    QList<AttemptRecord> rows;
    if (!db)
        return rows;
    try {
        QSqlQuery q = db->run(QStringLiteral("SELECT at, run, profile, man, template, category, outcome, detail "
                                             "FROM attempts WHERE man = ? ORDER BY at, id"),
                              {man});
        while (q.next()) {
            rows.append(AttemptRecord{fromTimeText(q.value(0).toString()), q.value(1).toLongLong(), q.value(2).toString(),
                                      q.value(3).toString(), q.value(4).toString(), q.value(5).toString(),
                                      q.value(6).toString(), q.value(7).toString()});
        }
    } catch (const VelarionError &e) {
        recoverIfDamaged(e);
        rows.clear();
    }
    return rows;
}

int HistoryStore::removeAttemptsBefore(QDate day, int batch)
{
    return removeOldAttempts(day, batch, false);
}

int HistoryStore::removeUploadedAttemptsBefore(QDate day, int batch)
{
    return removeOldAttempts(day, batch, true);
}

int HistoryStore::removeOldAttempts(QDate day, int batch, bool uploadedOnly)
{
    if (!db)
        return 0;
    try {
        // Through the index on the time, a batch in one statement (one transaction).
        const QString unsentKept = uploadedOnly ? QStringLiteral(" AND uploaded = 1") : QString();
        const QSqlQuery q = db->run(QStringLiteral("DELETE FROM attempts WHERE id IN (SELECT id FROM attempts WHERE at < ?")
                                        + unsentKept + QStringLiteral(" ORDER BY at LIMIT ?)"),
                                    {dayText(day), batch});
        return q.numRowsAffected();
    } catch (const VelarionError &e) {
        if (!recoverIfDamaged(e))
            writeFailed(e.message());
        return 0;
    }
}

std::optional<RunRecord> HistoryStore::lastRun(const QString &profile)
{
    if (!db)
        return std::nullopt;
    try {
        const QString where = profile.isEmpty() ? QString() : QStringLiteral(" WHERE profile = ?");
        QSqlQuery q = db->run(QStringLiteral("SELECT id, profile, started, ended, sent, notSent, failed, endReason, "
                                             "pausedSeconds FROM runs")
                                  + where + QStringLiteral(" ORDER BY id DESC LIMIT 1"),
                              profileValue(profile));
        if (!q.next())
            return std::nullopt;
        return RunRecord{q.value(0).toLongLong(),
                         q.value(1).toString(),
                         fromTimeText(q.value(2).toString()),
                         fromTimeText(q.value(3).toString()),
                         q.value(4).toInt(),
                         q.value(5).toInt(),
                         q.value(6).toInt(),
                         q.value(7).toString(),
                         q.value(8).toInt()};
    } catch (const VelarionError &e) {
        recoverIfDamaged(e);
        return std::nullopt;
    }
}

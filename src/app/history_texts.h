#pragma once
// The history's names (outcomes, end reasons) as the operator reads them.

#include "engine/view.h"

#include <QByteArray>
#include <QList>
#include <QString>

struct AttemptRecord;

QString outcomeText(const QString &outcome);
QString endReasonText(const QString &endReason);
// "Рассылка завершена: отправлено 3, не отправлено 1, ошибок 0. Причина: ..."
QString runSummaryText(const RunSummary &summary);

// The attempts as a Russian spreadsheet opens a CSV file without questions: UTF-8 with a byte-order
// mark, ";" between fields, every field quoted, CR LF, Russian headers and outcomes, times as
// "dd.MM.yyyy HH:mm:ss". A text a spreadsheet would run as a formula gets a leading apostrophe.
QByteArray attemptsSpreadsheetCsv(const QList<AttemptRecord> &attempts);

#pragma once
// The history's names (outcomes, end reasons) as the operator reads them.

#include "engine/view.h"

#include <QString>

QString outcomeText(const QString &outcome);
QString endReasonText(const QString &endReason);
// "Рассылка завершена: отправлено 3, не отправлено 1, ошибок 0. Причина: ..."
QString runSummaryText(const RunSummary &summary);


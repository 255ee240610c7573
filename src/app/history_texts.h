#pragma once
// A run's summary as the operator reads it.

#include "engine/view.h"
#include "history/history_wording.h"

#include <QString>

// "Рассылка завершена: отправлено 3, не отправлено 1, ошибок 0. Причина: ..."
QString runSummaryText(const RunSummary &summary);

#include "history_texts.h"

QString runSummaryText(const RunSummary &s)
{
    return QStringLiteral("Рассылка завершена: отправлено %1, не отправлено %2, ошибок %3. Причина: %4.")
        .arg(s.sent)
        .arg(s.notSent)
        .arg(s.failed)
        .arg(endReasonText(s.endReason));
}

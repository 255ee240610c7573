/*
 * Picks the Start/Stop caption from whether a mailing run goes on.
 */
#include "view.h"

QString RefreshState::startStopCaption() const
{
    return mailing ? QStringLiteral("Остановить") : QStringLiteral("Начать рассылку");
}

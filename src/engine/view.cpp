#include "view.h"

QString RefreshState::button1Caption() const
{
    return mailing ? QStringLiteral("Остановить") : QStringLiteral("Начать рассылку");
}

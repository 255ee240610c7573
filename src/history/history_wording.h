#pragma once
// The history's names (outcomes, end reasons) as the operator reads them, the same in the windows
// and in the console. A name of a newer version shows as it is.

#include <QString>

QString outcomeText(const QString &outcome);
// As a sentence names it: "квоты выбранных шаблонов исчерпаны".
QString endReasonText(const QString &endReason);
// As a narrow column shows it: "квоты исчерпаны".
QString endReasonShortText(const QString &endReason);

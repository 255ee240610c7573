#pragma once
// Sending one admirer mail: the site's three-request dialogue and its answers.

#include <QString>
#include <qcoro/qcorotask.h>

class Velarion;

// The answer's code: the highest of the table's texts found in page, -1 when none.
int classifyAnswer(const QString &page);
// The last element named name: an INPUT's value, any other element's inner text.
void getInputValue(const QString &page, const QString &name, QString &value);
void markManInDebugList(Velarion &app, const QString &manId);
QCoro::Task<> sendAdmirerMail(Velarion &app, QString manId, QString womanId);

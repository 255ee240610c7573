#pragma once
// The update check: the manifest, the version comparison and the question to the operator.

#include "core/shared_state.h"

#include <QStringList>
#include <qcoro/qcorotask.h>

class Velarion;

void splitDelimited(QChar delimiter, const QString &text, QStringList &list);
QString zeroPad(int value, int digits);
// Throws VelarionError when a part after the first is not a whole number or the key overflows.
qint64 versionKey(const QString &version);
QCoro::Task<filesArr> checkForUpdates(Velarion &app, QString scheme);

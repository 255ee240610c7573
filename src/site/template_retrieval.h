#pragma once
// Reading the site's admirer mail templates into the template table and the check list.

#include "core/shared_state.h"

#include <qcoro/qcorotask.h>

class Velarion;

QCoro::Task<tplArr> getTemplates(Velarion &app);
QString extractBetween(const QString &startMarker, const QString &endMarker, const QString &source);
// The category cell's text reduced to "A" or "B" (a one-character text stays as it is).
QString reduceCategory(QString text);

#pragma once
// The search for men online in the chosen age range.

#include "core/shared_state.h"

#include <qcoro/qcorotask.h>

class Velarion;
class HtmlDocument;

QCoro::Task<menArr> getMenOnline(Velarion &app);
// The men blocks of a parsed page, with their photos; throws VelarionError on a block of
// fewer than two lines.
menArr parseMenOnline(const HtmlDocument &page);
// The first image of the page whose address contains manId, letter case ignored.
QString hasPhoto(const HtmlDocument &page, const QString &manId);

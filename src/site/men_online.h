#pragma once
// The search for men online in the chosen age range.

#include "core/records.h"
#include "core/reporting.h"

#include <QtGlobal>
#include <functional>
#include <qcoro/qcorotask.h>

class HtmlDocument;
class SiteConnection;

// The men online between the two age texts, listed line by line in men. A failed search is
// logged and repeated after 5 s until one completes, or until stopRequested says so after a
// pause (then the result is empty). A read abandoned by the connection (Stop) or a request
// refused because the program is closing ends it at once with an empty result. The site's login
// page in place of the men escapes as Failure::sessionLost: no repeat can find anybody.
// searchFailed (optional) hears of each failed search; beforeRetry (optional) is awaited after
// each pause, before stopRequested is asked.
QCoro::Task<menArr> getMenOnline(SiteConnection &site, LogFn log, QString ageFrom, QString ageTo, ListSink men,
                                 std::function<bool()> stopRequested, std::function<void()> searchFailed = {},
                                 std::function<QCoro::Task<>()> beforeRetry = {});
// The longest name and ID a man's block may give, and the longest image address that can be
// a photo: the site's are a few dozen characters.
constexpr qsizetype maxManNameLength = 256;
constexpr qsizetype maxManIdLength = 64;
constexpr qsizetype maxPhotoAddressLength = 2048;

// The men blocks of a parsed page, with their photos; throws VelarionError on a block of
// fewer than two lines or blocks nested too deeply to read. A man whose name or ID is over its
// bound is left out, the rest of the page kept; leftOut (optional) hears of each such man, by
// his place on the page (the first few, then how many more).
menArr parseMenOnline(const HtmlDocument &page, QStringList *leftOut = nullptr);
// The first image of the page whose address contains manId, letter case ignored; longer
// addresses than a photo's are passed over.
QString hasPhoto(const HtmlDocument &page, const QString &manId);

#pragma once
// Reading the site's admirer mail templates into the template table and the check list.

#include "core/records.h"
#include "core/reporting.h"

#include <QStringList>
#include <qcoro/qcorotask.h>

class SiteConnection;
class TemplateStore;

// One template row of the list page.
struct TemplateRow {
    QString code;      // at_code
    QString category;  // "A", "B", or the cell's text
    bool operator==(const TemplateRow &) const = default;
};

// The longest code or category a template row may give, and the longest title: the site's
// are a few dozen characters.
constexpr qsizetype maxTemplateCodeLength = 256;
constexpr qsizetype maxTemplateTitleLength = 1024;

// The list page's template rows; throws VelarionError on a row of fewer than five lines or
// rows nested too deeply to read. A row whose code or category is over its bound is left out,
// the other rows kept; leftOut (optional) hears of each such row, by its place in the list.
QList<TemplateRow> parseTemplateList(const QString &page, QStringList *leftOut = nullptr);
// The detail page's titles, re-decoded and trimmed (empty ones included); throws VelarionError
// on title cells nested too deeply to read. A title over its bound is left out, and leftOut
// (optional) hears of it.
QStringList parseTemplateTitles(const QString &page, QStringList *leftOut = nullptr);

// Reads the list and every detail page of profileId, recreates its table, stores each template
// and adds its line to lines. Logs the outcome; a failed request or page escapes, the site's login
// page as Failure::sessionLost.
QCoro::Task<tplArr> getTemplates(SiteConnection &site, TemplateStore &store, LogFn log, QString profileId,
                                 ListSink lines);
QString extractBetween(const QString &startMarker, const QString &endMarker, const QString &source);
// The category cell's text reduced to "A" or "B" (a one-character text stays as it is).
QString reduceCategory(QString text);

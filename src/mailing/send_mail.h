#pragma once
// Sending one admirer mail: the site's three-request dialogue and its answers.

#include "core/errors.h"
#include "core/records.h"
#include "core/reporting.h"

#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>
#include <qcoro/qcorotask.h>

class SiteConnection;
class TemplateStore;

// The answer's code: the highest of the table's texts found in page, -1 when none.
int classifyAnswer(const QString &page);
// The last element named name: an INPUT's value, any other element's inner text.
void getInputValue(const QString &page, const QString &name, QString &value);

// The debug window's men list as the run sees it, filled once per search, so that a man's line
// is found with one search through the text rather than one per line for every mail.
class ManLines {
public:
    void append(const QString &line);
    // The last line that holds manId anywhere (in another man's name or photo address too), or -1.
    int lastHolding(QStringView manId) const;

private:
    QString text;  // the lines one after another
    std::vector<qsizetype> starts;
};

// Selects the last line of the debug list that holds manId, if any.
void markManInDebugList(const ManLines *manLines, const QString &manId, const std::function<void(int)> &select);

// What one attempt needs of the run.
struct AttemptInput {
    QString manId;
    QString womanId;
    std::optional<Template> lastTemplate;
    bool repeatLastTemplate = false;
    bool quotaAReached = false;
    bool quotaBReached = false;
    int sentCount = 0;
    int notSentCount = 0;
    std::shared_ptr<const ManLines> manLines;  // the debug window's men list
    std::function<void(int)> selectManLine;  // marks the man being mailed
    // Awaited just before the confirmation goes out, with its template: the site may take the
    // mail and the answer never be read (a kill), so the attempt is noted first.
    std::function<QCoro::Task<>(const Template &)> beforeConfirmation;
};

struct AttemptResult {
    enum class Kind {
        nothingLeft,    // no ticked template may be sent any more: the run ends
        templateError,  // the chosen template is unusable ("ошибка шаблона" logged)
        answered,       // the site answered with code 0..7
        unknownAnswer,  // the confirmation matched no answer text (logged)
        failed,         // a request, page or the template table failed, or a page was the site's
                        // login page (Failure::sessionLost); nothing logged
    };
    Kind kind = Kind::failed;
    std::optional<Template> tried;  // the template of the attempt: the run's new lastTemplate
    std::optional<Template> unusable;  // the template the check refused (templateError)
    int code = -1;
    QString failure;  // why a failed attempt failed
    Failure failureKind = Failure::other;
};

// One attempt. Logs its own lines; the caller applies the answer to the run.
QCoro::Task<AttemptResult> sendAdmirerMail(SiteConnection &site, TemplateStore &store, LogFn log, AttemptInput input);

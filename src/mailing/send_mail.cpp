/*
 * Sends one admirer mail through the site's three requests (the letter page, the preview post and
 * the confirmation post) and reads each answer against a table of known texts. sendAdmirerMail
 * wraps attempt and turns any VelarionError into a failed result. attempt picks a template from
 * the store, logs it and marks the man in the debug list, then stops as soon as an answer's code
 * is 1 or more. The refid read from the preview is added to the same form fields for the
 * confirmation. ManLines holds the debug list as one text plus line starts, so that lastHolding
 * can map a match back to its line.
 */
#include "send_mail.h"

#include "core/errors.h"
#include "site/html_document.h"
#include "site/login_page.h"
#include "site/off_thread.h"
#include "site/site_connection.h"
#include "storage/template_store.h"

#include <QStringMatcher>
#include <algorithm>
#include <array>

namespace {

// Each text's index is the code classifyAnswer returns, and index 0 is the success text. attempt
// ends at whichever step first yields a code from 1 to 7.
const std::array<QString, 8> answerTexts = {
    QStringLiteral("Your admire mail has been sent successfully"),
    QStringLiteral("The number of Admirer Mails this gentleman has received today has exceeded the daily quota"),
    QStringLiteral("The Admirer Mails sent have reached to maximum quantity"),
    QStringLiteral("You have exceeded the daily quota of sending the \"A - Mail category\" admirer mail."),
    QStringLiteral("The admirer mail has been sent to the gentleman already"),
    QStringLiteral("Receiving admirer mail is prohibited for this member ID"),
    QStringLiteral("You have exceeded the daily quota of sending the \"B - Virtual Gift category\" admirer mail"),
    QStringLiteral("The lady sent an admirer mail to the gentleman"),
};

// Fills result as it goes, so a failure keeps what was already decided.
QCoro::Task<> attempt(SiteConnection &site, TemplateStore &store, const LogFn &log, const AttemptInput &in,
                      AttemptResult &result)
{
    const TemplateStore::Choice choice =
        store.chooseNextTemplate(in.womanId, in.lastTemplate, in.repeatLastTemplate, in.quotaAReached, in.quotaBReached);
    if (choice.nothingLeft) {
        result.kind = AttemptResult::Kind::nothingLeft;
        co_return;
    }
    // A missing template, or one whose type is not exactly one character, ends the attempt before
    // any request. unusable then holds the refused template, or is empty when none was chosen.
    if (!choice.tpl || choice.tpl->tplType.size() != 1) {
        log(QStringLiteral("ошибка шаблона"), 1);
        result.kind = AttemptResult::Kind::templateError;
        result.unusable = choice.tpl;
        co_return;
    }
    const Template t = *choice.tpl;
    const QString manId = in.manId;
    const QString womanId = in.womanId;
    log(QStringLiteral("пытаемся отправить шаблон ") + t.tplName + QStringLiteral(" (") + t.tplType
            + QStringLiteral(") мужчине ") + manId,
        1);
    // Set before any request, so even an attempt that later fails reports this template as the
    // run's new last template.
    result.tried = t;
    markManInDebugList(in.manLines.get(), manId, in.selectManLine);
    log(QStringLiteral("отправлено: ") + QString::number(in.sentCount) + QStringLiteral(", не отправлено: ")
            + QString::number(in.notSentCount),
        2);

    const QString base = site.baseUrl();
    site.setReferer(base + QStringLiteral("/livechat/lady/history/profile.php?manid=") + manId);
    const QString letterPage = co_await site.getText(
        QStringLiteral("/lady/send_letter.php?admire_category=") + t.tplType + QStringLiteral("&at_code=") + t.tplName
        + QStringLiteral("&manid=") + manId + QStringLiteral("&womanid=") + womanId);
    // A login page throws here, and sendAdmirerMail turns that into a failed result.
    co_await throwIfLoginPage(site, letterPage);
    // answered stays the kind unless the confirmation's answer matches no known text.
    result.kind = AttemptResult::Kind::answered;
    result.code = classifyAnswer(letterPage);
    // For example, a letter page holding "The admirer mail has been sent to the gentleman already"
    // gives code 4, and the attempt ends without posting the preview.
    if (result.code >= 1)  // 0 and -1 lead to the next request
        co_return;

    QStringList fields;
    fields << QStringLiteral("do=template") << QStringLiteral("at_code=") + t.tplName << QStringLiteral("manid=") + manId
           << QStringLiteral("admire_category=") + t.tplType << QStringLiteral("womanid=") + womanId;
    site.setAcceptCharset(QStringLiteral("windows-1251"));
    const QString previewPage = co_await site.postForm(QStringLiteral("/lady/send_letter_preview.php"), fields);
    co_await throwIfLoginPage(site, previewPage);
    result.code = classifyAnswer(previewPage);
    if (result.code >= 1)
        co_return;
    // The lambda captures the preview page by value, so the HTML is parsed off the main thread on
    // its own copy. refid stays empty when no element is named refid.
    const std::function<QString()> readRefid = [previewPage] {
        QString refid;
        getInputValue(previewPage, QStringLiteral("refid"), refid);
        return refid;
    };
    const QString refid = co_await offThread(&site, readRefid);
    // Awaited only after refid is known and before the confirmation is posted.
    if (in.beforeConfirmation)
        co_await in.beforeConfirmation(t);

    site.setAcceptCharset(QStringLiteral("windows-1251"));
    site.setReferer(base + QStringLiteral("/lady/send_letter_preview.php"));
    // The confirmation repeats the preview's five fields and adds refid.
    fields << QStringLiteral("refid=") + refid;
    const QString confirmation = co_await site.postForm(QStringLiteral("/lady/admire_send2.php"), fields);
    // Cleared right after the post so that later requests carry no referer.
    site.setReferer(QString());
    co_await throwIfLoginPage(site, confirmation);
    result.code = classifyAnswer(confirmation);
    // A code of -1 becomes unknownAnswer only here at the last step; a code of 0 here is the
    // success text and the kind stays answered.
    if (result.code < 0) {
        log(QStringLiteral("неизвестный ответ от сервера"), 1);
        result.kind = AttemptResult::Kind::unknownAnswer;
    }
}

} // namespace

// The loop keeps the last index that matches, so the highest wins: a page holding texts 0 and 4
// gives 4.
int classifyAnswer(const QString &page)
{
    int code = -1;
    for (int i = 0; i < int(answerTexts.size()); ++i) {
        if (page.contains(answerTexts[size_t(i)]))
            code = i;
    }
    return code;
}

// Every element of the body is checked and the last one with a matching name wins. value is left
// untouched when no element matches.
void getInputValue(const QString &page, const QString &name, QString &value)
{
    const HtmlDocument document(page);
    for (const HtmlElement &e : document.all()) {
        const auto n = e.attribute(QStringLiteral("name"));
        if (!n || *n != name)
            continue;
        value = e.tagName() == u"INPUT" ? e.value() : e.innerText();
    }
}

// Lines are joined with no separator and starts records where each one begins: "ab" then "cd"
// gives text "abcd" and starts {0, 2}.
void ManLines::append(const QString &line)
{
    starts.push_back(text.size());
    text += line;
}

int ManLines::lastHolding(QStringView manId) const
{
    if (starts.empty())
        return -1;
    if (manId.isEmpty())
        return int(starts.size()) - 1;  // every line holds empty text
    // A matcher skips ahead by the ID's length where a plain search steps one character at a time.
    const QStringMatcher matcher(manId.data(), manId.size());
    int last = -1;
    for (qsizetype at = matcher.indexIn(text); at >= 0; at = matcher.indexIn(text, at + 1)) {
        const auto next = std::upper_bound(starts.begin(), starts.end(), at);
        const qsizetype lineEnd = next == starts.end() ? text.size() : *next;
        if (at + manId.size() <= lineEnd)  // not across two lines
            last = int(next - starts.begin()) - 1;
    }
    return last;
}

void markManInDebugList(const ManLines *manLines, const QString &manId, const std::function<void(int)> &select)
{
    // A null list yields no line, and select is called only when a line was found and the function
    // is set.
    const int line = manLines ? manLines->lastHolding(manId) : -1;
    if (line >= 0 && select)
        select(line);
}

// input and log are taken by value, so the coroutine frame keeps its own copies across every
// suspension.
QCoro::Task<AttemptResult> sendAdmirerMail(SiteConnection &site, TemplateStore &store, LogFn log, AttemptInput input)
{
    AttemptResult result;
    try {
        co_await attempt(site, store, log, input, result);
    } catch (const VelarionError &e) {
        // A failed attempt ends silently; the run goes on with the next man.
        result.kind = AttemptResult::Kind::failed;
        // Reset because attempt may already have set a code before it failed.
        result.code = -1;
        result.failure = e.message();
        result.failureKind = e.kind();
    }
    co_return result;
}

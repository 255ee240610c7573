/*
 * Tells the site's login page from the pages asked for, by the address the answer came from or by
 * a login form with a captcha code field. The cheap tests run first, so only a page that names the
 * login script is parsed, and throwIfLoginPage parses it on a worker.
 */
#include "login_page.h"

#include "core/errors.h"
#include "html_document.h"
#include "off_thread.h"
#include "site_connection.h"

namespace {

const QString loginAddress = QStringLiteral("/lady/login.php");
const QString loginScript = QStringLiteral("login.php");

bool isLoginAddress(const QString &path)
{
    return path.endsWith(loginAddress, Qt::CaseInsensitive);
}

// Most pages never name the login script: they are not parsed for its form.
bool mayHoldLoginForm(const QString &page)
{
    return page.contains(loginScript, Qt::CaseInsensitive);
}

// A page the reader refuses (too large, say) is not taken for the login page.
bool readsAsLoginPage(const QString &page)
{
    try {
        return holdsLoginForm(HtmlDocument(page));
    } catch (const VelarionError &) {
        return false;
    }
}

bool sendsToLoginScript(const HtmlElement &form)
{
    QString action = form.attribute(QStringLiteral("action")).value_or(QString()).trimmed();
    // Drops the query, so "/lady/login.php?r=1" ends with login.php; without '?' the whole action
    // is kept, and an absent action is empty and never matches.
    action.truncate(action.indexOf(u'?') < 0 ? action.size() : action.indexOf(u'?'));
    return action.endsWith(loginScript, Qt::CaseInsensitive);
}

} // namespace

bool holdsLoginForm(const HtmlDocument &page)
{
    bool loginForm = false;
    bool codeField = false;
    for (const HtmlElement &e : page.all()) {
        // The form and the field are sought independently over the whole body, so the field need
        // not sit inside the form; an absent name never equals authcode.
        if (e.tagName() == u"FORM" && sendsToLoginScript(e))
            loginForm = true;
        else if (e.tagName() == u"INPUT" && e.attribute(QStringLiteral("name")) == QStringLiteral("authcode"))
            codeField = true;
    }
    return loginForm && codeField;
}

bool isLoginPage(const QString &page, const QString &answerPath)
{
    return isLoginAddress(answerPath) || (mayHoldLoginForm(page) && readsAsLoginPage(page));
}

QCoro::Task<> throwIfLoginPage(SiteConnection &site, QString page)
{
    bool login = isLoginAddress(site.lastAnswerPath());
    if (!login && mayHoldLoginForm(page)) {
        const std::function<bool()> read = [page] { return readsAsLoginPage(page); };
        // The lambda holds its own copy of page, which stays alive while the coroutine waits for
        // the worker.
        login = co_await offThread(&site, read);
    }
    if (login)
        throw VelarionError(QStringLiteral("the site answered with its login page: the session has ended"),
                            Failure::sessionLost);
}

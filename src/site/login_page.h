#pragma once
// The site's login page where a page of the logged-in profile was asked for: the site has ended
// the profile's session. Every routine that reads such a page asks here, so that the login page
// is never taken for an empty list or an answer the program does not know.

#include <QString>
#include <qcoro/qcorotask.h>

class HtmlDocument;
class SiteConnection;

// The site's login form: a form sent to its login address with the captcha code field.
bool holdsLoginForm(const HtmlDocument &page);
// page is the login page, or answerPath (where the answer came from, after redirects) the login
// address.
bool isLoginPage(const QString &page, const QString &answerPath);
// Throws VelarionError (Failure::sessionLost) when page, the last answer of site, is its login
// page. A page that could hold the login form is read on a worker: it may be large.
QCoro::Task<> throwIfLoginPage(SiteConnection &site, QString page);

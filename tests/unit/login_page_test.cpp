// The site's login page told apart from the pages of a logged-in profile.

#include "demo_site.h"
#include "site/login_page.h"

#include <gtest/gtest.h>

namespace {

// A complete login form with three inputs (profileid, password and authcode), posted to the login
// address with CRLF line ends. It answers the online-men path, and the first case expects it to
// count as a login page all the same.
const QString loginForm = QStringLiteral(
    "<HTML><BODY><font color=red>Your session has expired. Please login again.</font>\r\n"
    "<table><form name=loginform action=\"/lady/login.php\" method=post>\r\n"
    "<tr><td>Profile ID:</td><td><input type=text name=profileid></td></tr>\r\n"
    "<tr><td>Password:</td><td><input type=password name=password></td></tr>\r\n"
    "<tr><td>Code:</td><td><input type=text name=authcode><img src=\"/gif_auth.php?sid=0&id=login\"></td></tr>\r\n"
    "</form></table></BODY></HTML>");

TEST(LoginPage, ToldApartFromTheProfilesPages)
{
    // Each case pairs a page body with the path that answered it. The login flag is what
    // isLoginPage must return, and what names the case when a check fails.
    struct Case {
        const char *what;
        QString page;
        QString answerPath;
        bool login;
    };
    const QString online = QStringLiteral("/lady/online.php");
    // The cases draw the line. A form aimed at login.php that holds an authcode input counts,
    // whatever the tag case or a query on the action. So does any answer from the login path
    // itself, even an empty one. A link to the login does not count, nor a login form without the
    // code field, nor the code field in a form sent to another page.
    const Case cases[] = {
        {"the login form in place of the men", loginForm, online, true},
        {"the same in upper case, the action with a query",
         QStringLiteral("<FORM ACTION='LOGIN.PHP?from=online' METHOD=POST><INPUT NAME=authcode></FORM>"), online, true},
        {"a redirect to the login address, whatever it shows", QString(), QStringLiteral("/lady/login.php"), true},
        {"the men online", QString::fromStdString(demo::DemoSite::menOnlinePage({{"John", "M1001", true}}, true)),
         online, false},
        {"an answer text", QStringLiteral("<p>Your admire mail has been sent successfully</p>"),
         QStringLiteral("/lady/admire_send2.php"), false},
        {"a page that links to the login", QStringLiteral("You have logged out. <a href=\"/lady/login.php\">Login again</a>"),
         online, false},
        {"a form to the login without the code field",
         QStringLiteral("<form action=/lady/login.php><input name=q></form>"), online, false},
        {"the code field in a form sent elsewhere",
         QStringLiteral("<form action=/lady/search.php><input name=authcode></form> login.php"), online, false},
        {"an unknown page", QStringLiteral("Sorry, the system is busy now."), QStringLiteral("/lady/send_letter.php"),
         false},
    };
    // The description is streamed into the failure message, so a mismatch names the page that was
    // misjudged.
    for (const Case &c : cases)
        EXPECT_EQ(isLoginPage(c.page, c.answerPath), c.login) << c.what;
}

} // namespace

/*
 * Builds every page of the simulated site as the bytes it sends. Each page function assembles its
 * content and passes it to page. page wraps the content in layout's header, menu and footer frame
 * and converts the whole to windows-1251 with toCp1251. The sending dialogue is chained through
 * hidden fields: the letter form and the preview carry the same letter fields, and the preview
 * adds refid, so each step posts the next one what it needs. Template titles go in after
 * conversion, through a marker, so they stay UTF-8 bytes. The 404 page skips the frame, and the
 * 500 page is not converted at all.
 */
#include "pages.h"

#include "site_text.h"

#include <functional>

namespace demo::pages {

namespace {

// Control bytes on both sides of the word make a marker that ordinary page text is unlikely to
// hold. templateDetailPage writes it where the title belongs and replaces it again in the
// converted bytes.
const char *const titleSlot = "\x01title\x01";

// The title is inserted as given, so callers escape it themselves, as templateDetailPage does with
// the template code. The meta tag declares windows-1251, which matches the conversion in page.
std::string head(const std::string &title)
{
    return "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">\r\n"
           "<HTML>\r\n<HEAD>\r\n"
           "<META http-equiv=Content-Type content=\"text/html; charset=windows-1251\">\r\n"
           "<TITLE>"
        + title
        + " :: Heartline Agency - Lady area</TITLE>\r\n"
          "<LINK href=\"/css/lady.css\" type=text/css rel=stylesheet>\r\n"
          "<script language=JavaScript type=text/javascript>\r\n"
          "<!--\r\n"
          "function MM_openBrWindow(theURL,winName,features) { //v2.0\r\n"
          "  window.open(theURL,winName,features);\r\n"
          "}\r\n"
          "function checkAll(f) { for (var i = 0; i < f.elements.length; i++) if (f.elements[i].type == 'checkbox') "
          "f.elements[i].checked = true; }\r\n"
          "//-->\r\n"
          "</script>\r\n"
          "</HEAD>\r\n";
}

// An empty profile gives a blank menu bar. The login and logout pages pass an empty profile, since
// no lady is logged in there.
std::string menuBar(const std::string &profileId)
{
    if (profileId.empty())
        return "<tr><td height=24 bgcolor=#6b1d48 class=menu>&nbsp;</td></tr>\r\n";
    return "<tr><td height=24 bgcolor=#6b1d48 class=menu>&nbsp;&nbsp;<a href=\"/lady/online.php\" class=menu>Men "
           "online</a>&nbsp;|&nbsp;<a href=\"/lady/admire.php\" class=menu>Admirer mail</a>&nbsp;|&nbsp;<A "
           "href=\"/lady/admire_tpl.php\" class=menu>Templates</A>&nbsp;|&nbsp;<a href=\"/lady/logout.php\" "
           "class=menu>Logout</a>&nbsp;&nbsp;&nbsp;<font color=#f0c0d8>Lady ID: <b>"
        + htmlEscape(profileId) + "</b></font></td></tr>\r\n";
}

// The site's frame: header with logo and menu, the content in the middle cell, the footer.
std::string layout(const std::string &title, const std::string &profileId, const std::string &content)
{
    // The content sits in the middle cell of a three-cell row, between the left and right
    // background cells.
    std::string page = head(title);
    page += "<body bgcolor=#FFFFFF leftmargin=0 topmargin=0 marginwidth=0 marginheight=0>\r\n"
            "<!-- header begin -->\r\n"
            "<table width=780 border=0 cellspacing=0 cellpadding=0 align=center>\r\n"
            "<tr><td><IMG src=\"/images/lady/top_logo.gif\" width=780 height=86 border=0 alt=\"Heartline "
            "Agency\"></td></tr>\r\n";
    page += menuBar(profileId);
    page += "</table>\r\n<!-- header end -->\r\n"
            "<TABLE width=780 border=0 cellspacing=0 cellpadding=0 align=center>\r\n"
            "<TR>\r\n"
            "<TD width=10 background=\"/images/lady/left_bg.gif\"><img src=\"/images/spacer.gif\" width=10 "
            "height=1></TD>\r\n"
            "<TD valign=top class=main>\r\n";
    page += content;
    page += "\r\n</TD>\r\n"
            "<TD width=10 background=\"/images/lady/right_bg.gif\"><img src=\"/images/spacer.gif\" width=10 "
            "height=1></TD>\r\n"
            "</TR>\r\n</TABLE>\r\n"
            "<!-- footer -->\r\n"
            "<table width=780 border=0 cellspacing=0 cellpadding=6 align=center>\r\n"
            "<tr><td align=center class=footer>Copyright &copy; 2003-2016 Heartline Agency. All rights "
            "reserved.<br><a href=\"/lady/help.php\">Help</a> | <a href=\"/lady/rules.php\">Rules for "
            "agencies</a></td></tr>\r\n"
            "</table>\r\n"
            "<script language=JavaScript>\r\n"
            "<!--\r\n"
            "var _pt = new Date(); document.write('<img src=\"/stat/pv.php?t=' + _pt.getTime() + '\" width=1 height=1>');\r\n"
            "//-->\r\n"
            "</script>\r\n"
            "</body>\r\n</HTML>\r\n";
    return page;
}

std::string page(const std::string &title, const std::string &profileId, const std::string &content)
{
    // The frame and the content are converted together, so everything the caller passes goes
    // through toCp1251 with the rest.
    return toCp1251(layout(title, profileId, content));
}

std::string notice(const std::string &text, const char *colour)
{
    // The text is inserted unescaped, so a caller may include markup, such as logoutPage's link.
    // Anything taken from a request must be escaped first, as templateMissingPage does with the
    // code.
    return "<table width=100% border=0 cellspacing=0 cellpadding=10>\r\n<tr><td align=center class=notice><font "
           "color="
        + std::string(colour) + "><b>" + text + "</b></font></td></tr>\r\n</table>\r\n";
}

std::string hidden(const char *name, const std::string &value)
{
    // The name is written unquoted, as the old site writes it. The value is quoted and escaped, so
    // a value with quotes or '<' does not break the tag.
    return "<input type=hidden name=" + std::string(name) + " value=\"" + htmlEscape(value) + "\">\r\n";
}

std::string letterHiddenFields(const LetterFields &f)
{
    // The letter form and the preview both emit these five fields in the same order, so whichever
    // step comes next gets do, at_code, manid, admire_category and womanid back unchanged.
    return hidden("do", "template") + hidden("at_code", f.atCode) + hidden("manid", f.manId)
        + hidden("admire_category", f.category) + hidden("womanid", f.womanId);
}

// A made-up age for a man, steady for his id, within the range searched for.
int ageOf(const std::string &id, int from, int to)
{
    // If the range is reversed, the lower bound of the search is used as the age.
    if (to < from)
        return from;
    // Example: from 25 to 45 there are 21 ages, so the age is 25 plus the id's hash modulo 21. The
    // same id gets the same age on every search within a run.
    return from + int(std::hash<std::string>{}(id) % size_t(to - from + 1));
}

std::string manCell(const DemoMan &m, int age)
{
    // The id is escaped once and used three times: in the profile link, in the photo address and
    // in the block text.
    const std::string id = htmlEscape(m.id);
    std::string cell = "<td width=25% align=center valign=top>\r\n";
    cell += "<a href=\"/lady/man_profile.php?manid=" + id + "\" target=_blank>";
    // With a photo, the image address carries the man's id; without one, every such man gets the
    // same no-photo image.
    if (m.photo)
        cell += "<img src=\"/photos/men/small/" + id + "_1.jpg\" width=90 height=120 border=0 alt=\"\">";
    else
        cell += "<IMG src=\"/images/lady/no_photo_m.gif\" width=90 height=120 border=0 alt=\"No photo\">";
    cell += "</a><br>\r\n";
    // The block's text is read line by line: the name, then the id.
    cell += "<div class=info_f><b>" + htmlEscape(m.name) + "</b><br>" + id + "<br>" + std::to_string(age)
        + " years old</div>\r\n";
    // The send link repeats the id in its query as manid.
    cell += "<a href=\"/lady/admire.php?manid=" + id + "\"><font size=1>Send admirer mail</font></a>\r\n</td>\r\n";
    return cell;
}

} // namespace

std::string loginPage(const std::string &error)
{
    // A non-empty error appears as a red notice above the form. An empty error shows the form
    // alone.
    std::string c;
    if (!error.empty())
        c += notice(error, "red");
    c += "<!-- login form -->\r\n"
         "<form name=loginform action=\"/lady/login.php\" method=post>\r\n"
         "<table width=360 border=0 cellspacing=1 cellpadding=4 align=center bgcolor=#cccccc>\r\n"
         "<tr bgcolor=#e8d0dc><td colspan=2 class=title>Agency lady login</td></tr>\r\n"
         "<tr bgcolor=#FFFFFF><td width=120>Profile ID:</td><td><input type=text name=profileid size=20 "
         "maxlength=7></td></tr>\r\n"
         "<tr bgcolor=#FFFFFF><td>Password:</td><td><input type=password name=password size=20></td></tr>\r\n"
         "<tr bgcolor=#FFFFFF><td>Code:</td><td><input type=text name=authcode size=6 maxlength=6>&nbsp;<img "
         "src=\"/gif_auth.php?sid=0&id=login\" width=71 height=22 align=absmiddle name=authimg></td></tr>\r\n"
         "<tr bgcolor=#FFFFFF><td colspan=2 align=center><input type=submit value=\"Login\"></td></tr>\r\n"
         "</table>\r\n"
         "</form>\r\n"
         "<script language=JavaScript>\r\n"
         "document.images['authimg'].src = '/gif_auth.php?sid=' + Math.floor(Math.random() * 100000) + '&id=login';\r\n"
         "</script>\r\n";
    // Passing no profile keeps the menu bar blank on the login page.
    return page("Login", std::string(), c);
}

namespace {

std::string ageSelect(const char *name, int selected)
{
    std::string s = "<select name=" + std::string(name) + ">";
    // Offers ages 18 to 99. A selected value outside that range leaves no option marked selected.
    for (int age = 18; age <= 99; ++age) {
        s += "<option value=" + std::to_string(age) + (age == selected ? " selected" : "") + ">" + std::to_string(age);
    }
    return s + "</select>";
}

std::string searchForm(int ageFrom, int ageTo)
{
    return "<form name=search action=\"/lady/online.php\" method=post>\r\n"
           "<table width=100% border=0 cellspacing=0 cellpadding=6>\r\n"
           "<tr><td class=title>Gentlemen online now</td></tr>\r\n"
           "<tr><td>Age from "
        + ageSelect("age1", ageFrom) + " to " + ageSelect("age2", ageTo)
        + "&nbsp;<input type=submit name=button value=Search></td></tr>\r\n"
          "</table>\r\n</form>\r\n";
}

} // namespace

std::string searchPage(const std::string &profileId)
{
    // A new search starts with ages 25 to 45 preselected.
    return page("Men online", profileId, "<!-- search -->\r\n" + searchForm(25, 45));
}

std::string menPage(const std::string &profileId, const std::vector<DemoMan> &men, bool decoys, bool malformedBlock,
                    int ageFrom, int ageTo)
{
    std::string c = searchForm(ageFrom, ageTo);
    c += "<!-- results -->\r\n";
    // The hidden "info_f" blocks look like man blocks but are not men. Two come before the results
    // table and one comes after it.
    if (decoys) {
        // The script's template for the featured bar, and a featured member shown by script only.
        c += "<div class=\"info_f hidden\" id=man_tpl><b>{NAME}</b><br>{ID}<br>{AGE} years old</div>\r\n";
        c += "<DIV class=\"info_f hidden\" id=featured><b>Featured gentleman</b><br>F000001<br>online</DIV>\r\n";
    }
    c += "<table width=100% border=0 cellspacing=0 cellpadding=5>\r\n";
    c += "<tr><td colspan=4 class=text>Found: <b>" + std::to_string(men.size()) + "</b> gentlemen, age " +
         std::to_string(ageFrom) + " - " + std::to_string(ageTo) + "</td></tr>\r\n";
    // Four men per row: index i opens a row when i%4 is 0 and closes it when i%4 is 3 or i is the
    // last index. Five men give one row of four and one row of one; no men give only the "Found:
    // 0" row.
    for (size_t i = 0; i < men.size(); ++i) {
        if (i % 4 == 0)
            c += "<tr>\r\n";
        c += manCell(men[i], ageOf(men[i].id, ageFrom, ageTo));
        if (i % 4 == 3 || i + 1 == men.size())
            c += "</tr>\r\n";
    }
    c += "</table>\r\n";
    // This block has a single line of text, unlike a man's block, which holds a name, an id and an
    // age.
    if (malformedBlock)
        c += "<div class=info_f>The list is being updated, please wait</div>\r\n";
    if (decoys)
        c += "<div class=\"info_f hidden\" id=more_men><b>More gentlemen</b><br>see next page</div>\r\n";
    // The script repeats the count from the "Found" line.
    c += "<script language=JavaScript>\r\n<!--\r\nvar onlineTotal = " + std::to_string(men.size()) +
         ";\r\n//-->\r\n</script>\r\n";
    return page("Men online", profileId, c);
}

std::string adminMenuPage(const std::string &profileId)
{
    return page("Admirer mail", profileId,
                "<table width=100% border=0 cellpadding=6><tr><td class=title>Admirer mail</td></tr>\r\n"
                "<tr><td><a href=\"/lady/admire_tpl.php\">Admirer mail templates</a></td></tr></table>\r\n");
}

std::string templateListPage(const std::string &profileId, const std::vector<DemoTemplate> &templates, bool brokenRow)
{
    std::string c = "<table width=100% border=0 cellspacing=0 cellpadding=6><tr><td class=title>Admirer mail "
                    "templates</td></tr></table>\r\n";
    c += "<table width=100% border=0 cellspacing=1 cellpadding=3 bgcolor=#cccccc>\r\n";
    c += "<tr align=center bgcolor=#e8d0dc class=title><td>Code</td><td>Preview</td><td>Added</td><td>Category</td>"
         "<td>Status</td></tr>\r\n";
    const std::string cell = "<td class=emf bgcolor=#ffffff align=center>";
    for (size_t i = 0; i < templates.size(); ++i) {
        const DemoTemplate &t = templates[i];
        const std::string code = htmlEscape(t.code);
        // The same address, with womanid and at_code in its query, serves both the code link and
        // the view link.
        const std::string link = "/lady/browse.php?womanid=" + htmlEscape(profileId) + "&at_code=" + code;
        // One row on one line, as the PHP loop echoes it.
        c += "<tr align=center bgcolor=#ffffff>" + cell + "<a href=\"" + link + "\" target=_blank>" + code + "</a></td>";
        c += cell + "<a href=\"javascript:MM_openBrWindow('" + link + "','tpl','width=620,height=480')\">view</a></td>";
        // The day is 10 plus i modulo 18, so it runs from 10 to 27; the nineteenth template starts
        // again at 10.
        c += cell + "2016-03-" + std::to_string(10 + i % 18) + "</td>";
        c += cell + htmlEscape(t.category) + "</td>";
        c += cell + "<font color=green>Approved</font></td></tr>\r\n";
    }
    // The extra row is a single cell spanning five columns, where every template row has five
    // cells.
    if (brokenRow)
        c += "<tr align=center bgcolor=#ffffff><td colspan=5 class=emf>Templates waiting for approval: 1</td></tr>\r\n";
    c += "</table>\r\n";
    return page("Templates", profileId, c);
}

std::string templateDetailPage(const std::string &profileId, const DemoTemplate &t)
{
    std::string c = "<table width=600 border=0 cellspacing=0 cellpadding=0 align=center>\r\n";
    // With titleCells 0 the page has no title row at all; with 2 it repeats the title row, so the
    // title appears twice.
    for (int i = 0; i < t.titleCells; ++i) {
        c += "<tr><td height=25 align=left valign=top class=text>Template Title:<font class=color_grey>";
        c += titleSlot;
        c += "</font>&nbsp;&nbsp;&nbsp; Template Category:<font class=color_grey>" + htmlEscape(t.category) +
             "</font>&nbsp;&nbsp;&nbsp; Template Code:<font class=color_grey>" + htmlEscape(t.code) +
             "</font></td></tr>\r\n";
    }
    c += "<tr><td height=200 align=left valign=top class=letter>Dear friend,<br><br>I saw your profile and could not "
         "pass by. Write to me, I will be waiting for your letter!<br><br>Yours</td></tr>\r\n</table>\r\n";
    // The whole page, with the marker still in it, is converted first, so the title inserted after
    // it is not converted.
    std::string bytes = page("Template " + htmlEscape(t.code), profileId, c);
    // The title goes in as the UTF-8 bytes the site keeps it in, inside the windows-1251 page.
    const std::string title = htmlEscape(t.title);
    // Each search resumes just past the inserted title, so text inside a title is never scanned
    // again. Two title cells mean two replacements.
    for (size_t at = bytes.find(titleSlot); at != std::string::npos; at = bytes.find(titleSlot, at + title.size()))
        bytes.replace(at, std::char_traits<char>::length(titleSlot), title);
    return bytes;
}

std::string templateMissingPage(const std::string &profileId, const std::string &code)
{
    // The code comes from the request and is escaped before notice inserts it unescaped.
    return page("Template", profileId, notice("Template " + htmlEscape(code) + " is not found.", "red"));
}

std::string letterFormPage(const LetterFields &f, const std::string &noticeText)
{
    std::string c;
    // A non-empty notice text appears in green above the form.
    if (!noticeText.empty())
        c += notice(noticeText, "#009900");
    // The form posts to the preview step.
    c += "<form name=letter action=\"/lady/send_letter_preview.php\" method=post>\r\n";
    c += letterHiddenFields(f);
    c += "<table width=100% border=0 cellspacing=1 cellpadding=4 bgcolor=#cccccc>\r\n"
         "<tr bgcolor=#e8d0dc><td colspan=2 class=title>Send admirer mail</td></tr>\r\n"
         "<tr bgcolor=#FFFFFF><td width=150>To gentleman:</td><td><b>"
        + htmlEscape(f.manId) + "</b></td></tr>\r\n<tr bgcolor=#FFFFFF><td>Template:</td><td>" + htmlEscape(f.atCode) +
         " (" + htmlEscape(f.category) + ")</td></tr>\r\n"
         "<tr bgcolor=#FFFFFF><td colspan=2 align=center><input type=submit value=\"Preview\"></td></tr>\r\n"
         "</table>\r\n</form>\r\n";
    // The menu shows the womanid from the letter fields rather than the session's profile.
    return page("Send admirer mail", f.womanId, c);
}

std::string previewPage(const LetterFields &f, const std::string &refid, const std::string &noticeText)
{
    std::string c;
    if (!noticeText.empty())
        c += notice(noticeText, "#009900");
    // The preview form posts to the confirmation step, with refid added to the same letter fields.
    c += "<form name=send action=\"/lady/admire_send2.php\" method=post>\r\n";
    c += letterHiddenFields(f);
    c += hidden("refid", refid);
    c += "<table width=100% border=0 cellspacing=1 cellpadding=4 bgcolor=#cccccc>\r\n"
         "<tr bgcolor=#e8d0dc><td class=title>Preview of your admirer mail to "
        + htmlEscape(f.manId) +
         "</td></tr>\r\n"
         "<tr bgcolor=#FFFFFF><td class=letter>Dear friend,<br><br>I saw your profile and could not pass by. Write to "
         "me, I will be waiting for your letter!</td></tr>\r\n"
         "<tr bgcolor=#FFFFFF><td align=center><input type=button value=\"Back\" onclick=\"history.back()\">&nbsp;"
         "<input type=submit name=send value=\"Send\"></td></tr>\r\n"
         "</table>\r\n</form>\r\n";
    return page("Preview", f.womanId, c);
}

std::string answerPage(const std::string &profileId, int code)
{
    // Code 0 is shown in green and any other code in red, using the wording from
    // DemoSite::answerText.
    return page("Admirer mail", profileId, notice(DemoSite::answerText(code), code == 0 ? "#009900" : "red"));
}

std::string unknownPage(const std::string &profileId)
{
    // A busy notice in the site's frame, which fits none of the answer texts.
    return page("Error", profileId, notice("Sorry, the system is busy now. Please try again later.", "red"));
}

std::string logoutPage()
{
    // There is no profile, so the menu bar is blank, and the notice holds a link back to the login
    // page.
    return page("Logout", std::string(),
                notice("You have logged out. <a href=\"/lady/login.php\">Login again</a>", "#333333"));
}

std::string notFoundPage(const std::string &path)
{
    // A bare error page without the site's frame. The requested path is escaped before it is
    // echoed.
    return toCp1251("<HTML><HEAD><TITLE>404 Not Found</TITLE></HEAD><BODY>\r\n<H1>Not Found</H1>\r\nThe requested URL " +
                    htmlEscape(path) + " was not found on this server.<P>\r\n<HR>\r\n</BODY></HTML>\r\n");
}

std::string serverErrorPage()
{
    // Returned without toCp1251; the text is plain ASCII, so it reads the same either way.
    return "<HTML><HEAD><TITLE>500 Internal Server Error</TITLE></HEAD><BODY>\r\n<H1>Internal Server Error</H1>\r\n"
           "The server encountered an internal error and was unable to complete your request.\r\n</BODY></HTML>\r\n";
}

} // namespace demo::pages

/*
 * Fetches a profile's admirer mail templates from the site and records them. getTemplates loads
 * the list page and parses its template rows (code and category) on another thread with
 * readTemplateList. For each row it then loads the detail page and parses its titles with
 * readTemplateTitles. Every (code, category, title) with all three non-empty becomes a Template
 * numbered in order, is inserted into the store and is added to the sink as a line. Parsing picks
 * elements by exact tag and attribute values and cuts text between fixed markers; values over the
 * bounds are logged and left out, and a malformed list row stops the scan, with the rows before it
 * still stored before the error is thrown.
 */
#include "template_retrieval.h"

#include "core/codepage.h"
#include "core/errors.h"
#include "html_document.h"
#include "left_out_items.h"
#include "login_page.h"
#include "off_thread.h"
#include "site_connection.h"
#include "storage/template_store.h"

#include <QRegularExpression>

namespace {

// The markers are matched literally and case-sensitively against the page's markup, so a change in
// the site's spacing or attribute order stops them matching, and extractBetween then gives empty
// strings.
const QString cellMarker = QStringLiteral("<TD class=emf bgColor=#ffffff align=center>");
const QString linkMarker = QStringLiteral("\" target=_blank>");
const QString titleStart = QStringLiteral("Template Title:<FONT class=color_grey>");
const QString titleEnd = QStringLiteral("</FONT>&nbsp;&nbsp;&nbsp; Template Category");

// Removes every CR LF pair, then characters of code 32 and below at both ends.
QString joinAndTrim(QString text)
{
    // CR LF pairs are deleted, not replaced, so text split over lines is joined with nothing
    // between, e.g. "\r\n  B \r\n" becomes "  B " and then "B"; a lone CR or LF is left for the
    // trim.
    text.remove(QStringLiteral("\r\n"));
    qsizetype begin = 0, end = text.size();
    while (begin < end && text[begin].unicode() <= 32)
        ++begin;
    while (end > begin && text[end - 1].unicode() <= 32)
        --end;
    return text.mid(begin, end - begin);
}

bool isTemplateRow(const HtmlElement &e)
{
    const auto align = e.attribute(QStringLiteral("align"));
    const auto bgcolor = e.attribute(QStringLiteral("bgcolor"));
    // A row lacking either attribute is rejected before its value is read; tag name and values
    // must match exactly, so "#FFFFFF" would not count.
    return align && bgcolor && e.tagName() == u"TR" && *align == u"center" && *bgcolor == u"#ffffff";
}

bool isTitleCell(const HtmlElement &e)
{
    // As in isTemplateRow, all three attributes must be present and equal, character for
    // character, to the values below.
    const auto height = e.attribute(QStringLiteral("height"));
    const auto align = e.attribute(QStringLiteral("align"));
    const auto valign = e.attribute(QStringLiteral("valign"));
    return height && align && valign && e.tagName() == u"TD" && *height == u"25" && *align == u"left"
        && *valign == u"top";
}

// The site sends titles as UTF-8 inside pages it declares windows-1251, so the page's text is
// turned back into its bytes and read as UTF-8. A continuation byte 0xA0 reads as a
// non-breaking space, which the markup writes "&nbsp;": it goes back to its byte when it
// completes a UTF-8 sequence (the "Р" of "Р" is D0 A0), so such letters survive.
QString redecodeTitle(const QString &markup)
{
    const QByteArray ansi = toAnsi(markup);
    const QByteArray nbsp("&nbsp;");
    QByteArray bytes;
    bytes.reserve(ansi.size());
    int pending = 0;  // continuation bytes the current UTF-8 sequence still needs
    for (qsizetype i = 0; i < ansi.size(); ++i) {
        const uchar b = uchar(ansi[i]);
        // "&nbsp;" becomes byte 0xA0 only inside an unfinished multibyte sequence, and it counts
        // as one continuation byte; anywhere else the entity's six characters are kept as they
        // are.
        if (pending > 0 && b == '&' && QByteArrayView(ansi).sliced(i).startsWith(nbsp)) {
            bytes += char(0xA0);
            // Skips the rest of the entity; the loop's ++i steps past its last character.
            i += nbsp.size() - 1;
            --pending;
            continue;
        }
        bytes += char(b);
        // Lead bytes set how many continuation bytes follow (C2–DF one, E0–EF two, F0–F4 three); a
        // continuation byte counts one down, and any other byte ends the sequence.
        if (b >= 0xC2 && b <= 0xDF)
            pending = 1;
        else if (b >= 0xE0 && b <= 0xEF)
            pending = 2;
        else if (b >= 0xF0 && b <= 0xF4)
            pending = 3;
        else if (b >= 0x80 && b <= 0xBF && pending > 0)
            --pending;
        else
            pending = 0;
    }
    return QString::fromUtf8(bytes);
}

} // namespace

QString extractBetween(const QString &startMarker, const QString &endMarker, const QString &source)
{
    // Both markers are searched from the start of source, each on its own: a start at 3 of length
    // 4 and an end at 10 give mid(7, 3). A missing marker, or an end found before the start
    // marker's last character, gives an empty string.
    const qsizetype s = source.indexOf(startMarker);
    const qsizetype e = source.indexOf(endMarker);
    if (s < 0 || e < 0)
        return {};
    const qsizetype from = s + startMarker.size();
    if (e < from)
        return {};
    return source.mid(from, e - from);
}

QString reduceCategory(QString text)
{
    text = joinAndTrim(text);
    // Texts of one character come back unchanged. Otherwise "A" wins when both letters occur:
    // after the first replacement the text is "A", which holds no 'B', so "AB" gives "A", while
    // "Type B" gives "B"; a text with neither letter stays as trimmed.
    if (text.size() > 1) {
        if (text.contains(u'A'))
            text = QStringLiteral("A");
        if (text.contains(u'B'))
            text = QStringLiteral("B");
    }
    return text;
}

namespace {

// The rows before the first malformed one, and that row's fault.
struct TemplateList {
    QList<TemplateRow> rows;
    QString fault;
    QStringList leftOut;  // rows over a bound
};

// The row's code and category; throws VelarionError on a row that cannot be read.
TemplateRow readTemplateRow(const HtmlElement &row)
{
    const QStringList lines = splitLines(row.innerHTML());
    // lines[1] holds the code's link cell and lines[4] the category cell, so fewer than five lines
    // cannot be read; readTemplateList catches this error and ends the list there.
    if (lines.size() < 5)
        throw VelarionError(QStringLiteral("a template row has fewer than five lines of markup"), Failure::malformedPage);
    const QString category = reduceCategory(extractBetween(cellMarker, QStringLiteral("</TD>"), lines[4]));
    // The code is the link's text: the cell is cut out of lines[1] first, then the text between
    // the link's closing quote and </A>; a missing marker leaves the code empty, and getTemplates
    // then skips the row.
    const QString code = joinAndTrim(
        extractBetween(linkMarker, QStringLiteral("</A>"), extractBetween(cellMarker, QStringLiteral("</TD>"), lines[1])));
    return {code, category};
}

// What makes a row's code or category too long to take, empty when neither is.
QString overBound(const TemplateRow &row)
{
    // The code is checked first, so a row with both values too long reports only its code. The
    // category is held to the code's bound, and each message quotes at most the first 16
    // characters.
    if (row.code.size() > maxTemplateCodeLength)
        return QStringLiteral("код из %1 символов (больше %2), начало: \"%3…\"")
            .arg(row.code.size()).arg(maxTemplateCodeLength).arg(row.code.left(16));
    if (row.category.size() > maxTemplateCodeLength)
        return QStringLiteral("категория из %1 символов (больше %2), код \"%3\"")
            .arg(row.category.size()).arg(maxTemplateCodeLength).arg(row.code);
    return {};
}

TemplateList readTemplateList(const QString &page)
{
    const HtmlDocument list(page);
    TemplateList result;
    LeftOutItems skipped;
    qsizetype position = 0;
    for (const HtmlElement &element : list.all()) {
        if (!isTemplateRow(element))
            continue;
        // position counts every template row from 1, skipped rows included, so each log line names
        // the row's place on the page.
        ++position;
        try {
            const TemplateRow row = readTemplateRow(element);
            if (const QString fault = overBound(row); !fault.isEmpty())
                skipped.add(QStringLiteral("шаблон №%1 списка пропущен: ").arg(position) + fault);
            else
                result.rows.append(row);
        } catch (const VelarionError &e) {
            // The first unreadable row ends the scan; the rows already taken and those already
            // skipped stay in the result.
            result.fault = e.message();
            break;
        }
    }
    result.leftOut = skipped.lines();
    return result;
}

// The detail page's titles, and those over the bound.
struct TitleList {
    QStringList titles;
    QStringList leftOut;
};

TitleList readTemplateTitles(const QString &page)
{
    const HtmlDocument detail(page);
    TitleList result;
    LeftOutItems skipped;
    for (const HtmlElement &cell : detail.all()) {
        if (!isTitleCell(cell))
            continue;
        // Each title cell yields a title, an empty one when the markers are missing; empty titles
        // are dropped by getTemplates, not here.
        const QString title = joinAndTrim(extractBetween(titleStart, titleEnd, redecodeTitle(cell.innerHTML())));
        if (title.size() > maxTemplateTitleLength)
            skipped.add(QStringLiteral("название из %1 символов (больше %2) пропущено, начало: \"%3…\"")
                            .arg(title.size()).arg(maxTemplateTitleLength).arg(title.left(16)));
        else
            result.titles << title;
    }
    result.leftOut = skipped.lines();
    return result;
}

} // namespace

QList<TemplateRow> parseTemplateList(const QString &page, QStringList *leftOut)
{
    TemplateList list = readTemplateList(page);
    // leftOut is filled before the fault is thrown, so a caller still hears of rows skipped ahead
    // of the malformed one.
    if (leftOut)
        *leftOut = list.leftOut;
    if (!list.fault.isEmpty())
        throw VelarionError(list.fault, Failure::malformedPage);
    return list.rows;
}

QStringList parseTemplateTitles(const QString &page, QStringList *leftOut)
{
    TitleList list = readTemplateTitles(page);
    if (leftOut)
        *leftOut = list.leftOut;
    return list.titles;
}

QCoro::Task<tplArr> getTemplates(SiteConnection &site, TemplateStore &store, LogFn log, QString profileId,
                                 ListSink lines)
{
    log(QStringLiteral("получаем шаблоны"), 3);
    const QString listAddress = site.baseUrl() + QStringLiteral("/lady/admire_tpl.php");
    site.setReferer(site.baseUrl() + QStringLiteral("/lady/admire.php"));
    const QString listPage = co_await site.getText(QStringLiteral("/lady/admire_tpl.php"));
    // Each page is checked for the site's login page before it is parsed, so an expired session
    // fails here rather than as an empty list.
    co_await throwIfLoginPage(site, listPage);
    // A malformed row fails the retrieval once the rows before it are stored.
    const std::function<TemplateList()> readList = [listPage] { return readTemplateList(listPage); };
    const TemplateList list = co_await offThread(&site, readList);
    for (const QString &line : list.leftOut)
        log(line, 1);
    // The sink is cleared and the table created only after the list page has been read and parsed,
    // so an error up to here leaves the earlier lines and table as they were.
    lines.clear();
    store.createTemplateTable(profileId);

    tplArr found;
    for (const TemplateRow &row : list.rows) {
        // The list page is set again as the referer before every detail request.
        site.setReferer(listAddress);
        const QString detailPath = QStringLiteral("/lady/browse.php?womanid=") + profileId + QStringLiteral("&at_code=")
            + row.code;
        const QString detailPage = co_await site.getText(detailPath);
        co_await throwIfLoginPage(site, detailPage);
        const std::function<TitleList()> readTitles = [detailPage] { return readTemplateTitles(detailPage); };
        const TitleList titles = co_await offThread(&site, readTitles);
        for (const QString &line : titles.leftOut)
            log(QStringLiteral("шаблон ") + row.code + QStringLiteral(": ") + line, 1);
        for (const QString &title : titles.titles) {
            // A title becomes a template only when code, category and title are all non-empty; a
            // detail page with several titles gives several templates sharing the row's code and
            // category.
            if (row.category.isEmpty() || row.code.isEmpty() || title.isEmpty())
                continue;
            // The id is the template's index in found, so ids run 0, 1, 2… in the order stored,
            // and skipped titles take no number.
            const QString id = QString::number(found.size());
            found.append(Template{int(found.size()), row.code, row.category, title});
            store.insertTemplate(profileId, id, row.code, row.category, title);
            lines.add(title + QStringLiteral(" (TYPE: ") + row.category + QStringLiteral(", NAME: ") + row.code
                      + QStringLiteral(")"));
            log(QStringLiteral("TYPE: ") + row.category + QStringLiteral(", NAME: ") + row.code + QStringLiteral(", DESC: ")
                    + title,
                1);
        }
    }
    // The list's fault is raised only now, after the templates of the rows before it have been
    // stored and shown.
    if (!list.fault.isEmpty())
        throw VelarionError(list.fault, Failure::malformedPage);
    if (found.isEmpty())
        log(QStringLiteral("шаблоны не найдены."), 3);
    else
        log(QStringLiteral("шаблоны получены. выберите шаблон(ы) для отправки"), 3);
    co_return found;
}

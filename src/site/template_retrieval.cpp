#include "template_retrieval.h"

#include "core/codepage.h"
#include "core/errors.h"
#include "html_document.h"
#include "off_thread.h"
#include "site_connection.h"
#include "storage/template_store.h"

#include <QRegularExpression>

namespace {

const QString cellMarker = QStringLiteral("<TD class=emf bgColor=#ffffff align=center>");
const QString linkMarker = QStringLiteral("\" target=_blank>");
const QString titleStart = QStringLiteral("Template Title:<FONT class=color_grey>");
const QString titleEnd = QStringLiteral("</FONT>&nbsp;&nbsp;&nbsp; Template Category");

QStringList splitLines(const QString &text)
{
    static const QRegularExpression lineEnd(QStringLiteral("\r\n|\r|\n"));
    return text.split(lineEnd);
}

// Removes every CR LF pair, then characters of code 32 and below at both ends.
QString joinAndTrim(QString text)
{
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
    return align && bgcolor && e.tagName() == u"TR" && *align == u"center" && *bgcolor == u"#ffffff";
}

bool isTitleCell(const HtmlElement &e)
{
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
        if (pending > 0 && b == '&' && QByteArrayView(ansi).sliced(i).startsWith(nbsp)) {
            bytes += char(0xA0);
            i += nbsp.size() - 1;
            --pending;
            continue;
        }
        bytes += char(b);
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
};

// The row's code and category; throws VelarionError on a row that cannot be read.
TemplateRow readTemplateRow(const HtmlElement &row)
{
    const QStringList lines = splitLines(row.innerHTML());
    if (lines.size() < 5)
        throw VelarionError(QStringLiteral("a template row has fewer than five lines of markup"), Failure::malformedPage);
    const QString category = reduceCategory(extractBetween(cellMarker, QStringLiteral("</TD>"), lines[4]));
    const QString code = joinAndTrim(
        extractBetween(linkMarker, QStringLiteral("</A>"), extractBetween(cellMarker, QStringLiteral("</TD>"), lines[1])));
    if (code.size() > maxTemplateCodeLength || category.size() > maxTemplateCodeLength)
        throw VelarionError(QStringLiteral("a template row's code or category is too long"), Failure::malformedPage);
    return {code, category};
}

TemplateList readTemplateList(const QString &page)
{
    const HtmlDocument list(page);
    TemplateList result;
    for (const HtmlElement &row : list.all()) {
        if (!isTemplateRow(row))
            continue;
        try {
            result.rows.append(readTemplateRow(row));
        } catch (const VelarionError &e) {
            result.fault = e.message();
            break;
        }
    }
    return result;
}

} // namespace

QList<TemplateRow> parseTemplateList(const QString &page)
{
    TemplateList list = readTemplateList(page);
    if (!list.fault.isEmpty())
        throw VelarionError(list.fault, Failure::malformedPage);
    return list.rows;
}

QStringList parseTemplateTitles(const QString &page)
{
    const HtmlDocument detail(page);
    QStringList titles;
    for (const HtmlElement &cell : detail.all()) {
        if (!isTitleCell(cell))
            continue;
        titles << joinAndTrim(extractBetween(titleStart, titleEnd, redecodeTitle(cell.innerHTML())));
        if (titles.back().size() > maxTemplateTitleLength)
            throw VelarionError(QStringLiteral("a template title is too long"), Failure::malformedPage);
    }
    return titles;
}

QCoro::Task<tplArr> getTemplates(SiteConnection &site, TemplateStore &store, LogFn log, QString profileId,
                                 ListSink lines)
{
    log(QStringLiteral("получаем шаблоны"), 3);
    const QString listAddress = site.baseUrl() + QStringLiteral("/lady/admire_tpl.php");
    site.setReferer(site.baseUrl() + QStringLiteral("/lady/admire.php"));
    const QString listPage = co_await site.getText(QStringLiteral("/lady/admire_tpl.php"));
    // A malformed row fails the retrieval once the rows before it are stored.
    const std::function<TemplateList()> readList = [listPage] { return readTemplateList(listPage); };
    const TemplateList list = co_await offThread(&site, readList);
    lines.clear();
    store.createTemplateTable(profileId);

    tplArr found;
    for (const TemplateRow &row : list.rows) {
        site.setReferer(listAddress);
        const QString detailPath = QStringLiteral("/lady/browse.php?womanid=") + profileId + QStringLiteral("&at_code=")
            + row.code;
        const QString detailPage = co_await site.getText(detailPath);
        const std::function<QStringList()> readTitles = [detailPage] { return parseTemplateTitles(detailPage); };
        const QStringList titles = co_await offThread(&site, readTitles);
        for (const QString &title : titles) {
            if (row.category.isEmpty() || row.code.isEmpty() || title.isEmpty())
                continue;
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
    if (!list.fault.isEmpty())
        throw VelarionError(list.fault, Failure::malformedPage);
    if (found.isEmpty())
        log(QStringLiteral("шаблоны не найдены."), 3);
    else
        log(QStringLiteral("шаблоны получены. выберите шаблон(ы) для отправки"), 3);
    co_return found;
}

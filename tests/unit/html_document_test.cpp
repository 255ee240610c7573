// The page reader against pages shaped like the site's old PHP pages: mixed-case tags,
// unquoted attributes, nested layout tables, scripts, comments, &nbsp; and Cyrillic text.

#include "core/errors.h"
#include "site/html_document.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// A list page with a left menu table and a template table. Only the two data rows carry
// align=center together with bgcolor=#ffffff; the header row has #EEEEEE and the menu rows have
// neither. The first data row quotes its attributes and uses a raw & in the link. The second
// leaves them unquoted, writes &amp; and upper-case A HREF, and spreads its category over several
// lines. Both must serialize to the same markers.
const QString templateListPage = QStringLiteral(R"(<!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.01 Transitional//EN">
<HTML>
<HEAD>
<meta http-equiv="Content-Type" content="text/html; charset=windows-1251">
<TITLE>Admirer mail templates</TITLE>
<script language="JavaScript">
<!--
function openTpl(u) { if (u.length > 0 && u.length < 200) window.open(u, "tpl"); }
//-->
</script>
<style type="text/css">.emf { font-family: Verdana; font-size: 11px }</style>
</HEAD>
<body bgcolor=#FFFFFF leftmargin=0 topmargin=0 marginwidth=0 marginheight=0>
<TABLE width=100% border=0 cellspacing=0 cellpadding=0>
  <tr>
    <td valign=top width=180>
      <!-- left menu -->
      <table width="100%" cellpadding=2>
        <tr><td><a href="/lady/admire.php">Admirer mail</a></td></tr>
        <tr><td><a href="/lady/online.php">Men online</a></td></tr>
      </table>
    </td>
    <td valign=top>
      <Table width="95%" border="0" cellspacing="1" cellpadding="3" bgcolor="#CCCCCC">
        <tr bgcolor="#EEEEEE" align="center">
          <td class="emf"><b>Code</b></td>
          <td class="emf"><b>Created</b></td>
          <td class="emf"><b>Status</b></td>
          <td class="emf"><b>Category</b></td>
        </tr>
        <TR align="center" bgcolor="#ffffff">
          <td class="emf" bgcolor="#ffffff" align="center"><a href="browse.php?womanid=C123456&at_code=AT1001" target="_blank">AT1001</a></td>
          <td class=emf bgcolor=#ffffff align=center>01.03.2016</td>
          <td class=emf bgcolor=#ffffff align=center>Approved</td>
          <td class=emf bgcolor=#ffffff align=center>A - Mail category</td>
        </TR>
        <tr align=center bgcolor=#ffffff>
          <td class=emf bgcolor=#ffffff align=center>
            <A HREF="browse.php?womanid=C123456&amp;at_code=BT2002" TARGET=_blank>BT2002</A>
          </td>
          <td class=emf bgcolor=#ffffff align=center>02.03.2016</td>
          <td class=emf bgcolor=#ffffff align=center>Approved</td>
          <td class=emf bgcolor=#ffffff align=center>
            B - Virtual Gift category
          </td>
        </tr>
      </Table>
    </td>
  </tr>
</TABLE>
</body>
</HTML>
)");

// Two title cells share height=25, align=left and valign=top. The second title breaks across a
// line inside FONT and puts its category outside any FONT. The third cell has class emf but no
// height; it holds the message, with a br and an &nbsp;.
const QString templateDetailPage = QStringLiteral(R"(<html><head><title>Template</title></head>
<BODY>
<table width=600 border=0 cellpadding=0 cellspacing=0>
<tr>
  <td height="25" align="left" valign="top" class=emf>
    Template Title:<font class="color_grey">Hello from Kiev</font>&nbsp;&nbsp;&nbsp; Template Category: <font class=color_grey>A</font>
  </td>
</tr>
<tr><td height=25 align=left valign=top>Template Title:<FONT class=color_grey>Привет
из Киева</FONT>&nbsp;&nbsp;&nbsp; Template Category: B</td></tr>
<tr><td class=emf>Dear friend,<br>I saw your profile&nbsp;today.</td></tr>
</table>
</BODY></html>
)");

// Three blocks have a class of exactly info_f: a plain one, one that nests name and id divs with a
// script and a comment inside, and a Cyrillic one ending in br. The "info_f hidden" decoy differs
// as a whole class string, so exact comparisons skip it. There are two IMG elements, and one keeps
// upper-case letters in its path.
const QString menOnlinePage = QStringLiteral(R"(<html>
<head><script>var shown = 0;</script></head>
<body>
<table width="100%"><tr><td>
<div class="info_f">
   <a href="/lady/profile.php?manid=M100234"><b>John</b></a><br>
   M100234<br>
   Age: 45,   USA
</div>
<div class="photo"><img src="/photos/M100234_small.jpg" width=80></div>
<div class="info_f hidden">decoy<br>X1</div>
<DIV class=info_f><div class=name>  Mike   Smith </div><div>M200777</div><script>shown++;</script><!-- no photo --></DIV>
<div class=info_f>Сергей<br>M300001<br></div>
<img src="/PHOTOS/m300001.JPG">
</td></tr></table>
</body></html>
)");

// Splits on CRLF, CR or LF. CRLF is tried first, so "a\r\nb" gives two lines, not three with an
// empty one between.
QStringList linesOf(const QString &text)
{
    // Static, so the pattern is compiled once for all calls.
    static const QRegularExpression lineEnd(QStringLiteral("\r\n|\r|\n"));
    return text.split(lineEnd);
}

// Keeps the document order of all(), so callers can index the results, as in rows[0] and rows[1].
std::vector<HtmlElement> elementsWhere(const HtmlDocument &doc, const std::function<bool(const HtmlElement &)> &test)
{
    std::vector<HtmlElement> found;
    for (const HtmlElement &e : doc.all()) {
        if (test(e))
            found.push_back(e);
    }
    return found;
}

// The first element of a one-element body fragment.
QString innerHtmlOfFirst(const QString &body)
{
    // The wrapper makes the fragment's outer element the first entry of all(), which lists body
    // elements only. at(0) throws std::out_of_range if the fragment yields no element.
    const HtmlDocument doc(QStringLiteral("<html><body>") + body + QStringLiteral("</body></html>"));
    return doc.all().at(0).innerHTML();
}

QString innerTextOfFirst(const QString &body)
{
    const HtmlDocument doc(QStringLiteral("<html><body>") + body + QStringLiteral("</body></html>"));
    return doc.all().at(0).innerText();
}

// The text between the first start marker and the first end marker, as the template reader cuts it.
QString between(const QString &start, const QString &end, const QString &source)
{
    // Each marker is found at its first occurrence independently. For source "x<b>yz</b>" with
    // markers "<b>" and "</b>": s=1 and e=6, so the result is mid(4, 6-1-3) = "yz".
    const qsizetype s = source.indexOf(start);
    const qsizetype e = source.indexOf(end);
    // Gives an empty string when either marker is missing, or when the first end marker comes
    // before the text after the start marker, even if a later end marker follows.
    if (s < 0 || e < s + start.size())
        return {};
    return source.mid(s + start.size(), e - s - start.size());
}

bool isTemplateRow(const HtmlElement &e)
{
    // attribute() returns an optional, so presence is checked before either value is dereferenced.
    // The comparisons are case-sensitive: "#ffffff" matches the page's rows, while "#FFFFFF" would
    // not.
    const auto align = e.attribute(QStringLiteral("align"));
    const auto bgcolor = e.attribute(QStringLiteral("bgcolor"));
    return align && bgcolor && e.tagName() == u"TR" && *align == u"center" && *bgcolor == u"#ffffff";
}

} // namespace

TEST(HtmlDocument, AllListsBodyElementsInDocumentOrderWithUpperCaseTags)
{
    // The head's TITLE and META must not be listed. The nested DIV, SPAN and B come in the order
    // their start tags appear, and an unknown hyphenated tag is upper-cased like the rest.
    const HtmlDocument doc(QStringLiteral(
        "<html><head><title>t</title><meta name=x></head><Body><Div id=a><span>s<b>b</b></span></div>"
        "<custom-Tag></custom-Tag><p>p</p></body></html>"));
    QStringList tags;
    for (const HtmlElement &e : doc.all())
        tags << e.tagName();
    EXPECT_EQ(tags, (QStringList{"DIV", "SPAN", "B", "CUSTOM-TAG", "P"}));
}

TEST(HtmlDocument, EmptyOrNonHtmlAnswerHasNoElements)
{
    // An empty answer, a short run of non-markup bytes with NULs and a plain-text error message
    // all give an empty element list rather than a throw.
    EXPECT_TRUE(HtmlDocument(QString()).all().empty());
    EXPECT_TRUE(HtmlDocument(QString::fromLatin1("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)).all().empty());
    EXPECT_TRUE(HtmlDocument(QStringLiteral("Invalid password or profile ID")).all().empty());
}

TEST(HtmlDocument, MalformedPagesAreReadWithoutHarm)
{
    // These pages hold unclosed cells, stray end tags, quotes inside attributes, empty and invalid
    // character references, markup inside script, textarea and comment, a lone surrogate, a NUL,
    // and an unterminated select.
    const QStringList pages = {
        QStringLiteral("<body><table><tr><td>a<td>b<tr><td><table><td>c</table></body>"),
        QStringLiteral("<div <p>><b><i>x</b>y</i></div></span></td></tr>"),
        QStringLiteral("<body><a href='x\"y' title=\"a<b>\">q</a><img src=>&#xD800;&#0;&bogus;</body>"),
        QStringLiteral("<body><script>document.write('<div>')</script><textarea><div></textarea><!-- <div> -->"),
        QStringLiteral("<body>") + QChar(0xD800) + QStringLiteral("<b>") + QChar(0) + QStringLiteral("</b>"),
        QStringLiteral("<body><form><tr><td><input type=hidden name=refid value=1></form><select><option>o"),
    };
    for (const QString &page : pages) {
        const HtmlDocument doc(page);
        // Only a non-empty tag name is checked. The three renderers are called for their side
        // effect of not crashing or throwing, and their results are dropped.
        for (const HtmlElement &e : doc.all()) {
            EXPECT_FALSE(e.tagName().isEmpty());
            e.innerText();
            e.innerHTML();
            e.value();
        }
    }
    // A prefixed tag keeps its colon and is upper-cased whole.
    const HtmlDocument unknown(QStringLiteral("<body><o:p>x</o:p></body>"));
    EXPECT_EQ(unknown.all().at(0).tagName(), QStringLiteral("O:P"));
}

TEST(HtmlDocument, RefusesPagesAboveTheLimit)
{
    // maxPageBytes+1 ASCII characters are exactly one UTF-8 byte over the limit.
    const QString huge(HtmlDocument::maxPageBytes + 1, u'a');
    EXPECT_THROW(HtmlDocument{huge}, VelarionError);
    // Two-byte UTF-8 letters: fewer characters than the limit, more bytes.
    const QString cyrillic(HtmlDocument::maxPageBytes / 2 + 1, u'д');
    EXPECT_THROW(HtmlDocument{cyrillic}, VelarionError);
}

TEST(HtmlDocument, DeeplyNestedPageIsReadAndReleased)
{
    // The 20000 divs are never closed, so every one stays open until the end of input. Each nests
    // inside the one before it.
    const int depth = 20000;
    QString page = QStringLiteral("<body>");
    for (int i = 0; i < depth; ++i)
        page += QStringLiteral("<div>");
    page += QStringLiteral("deep");
    const HtmlDocument doc(page);
    // front() is the outermost DIV, so its text is the single innermost word. Its HTML puts the
    // innermost start tag on a new CRLF line and runs the closing tags together.
    ASSERT_EQ(doc.all().size(), size_t(depth));
    EXPECT_EQ(doc.all().front().innerText(), QStringLiteral("deep"));
    EXPECT_TRUE(doc.all().front().innerHTML().contains(QStringLiteral("\r\n<DIV>deep</DIV></DIV></DIV>")));
}

// Elements each inside the one before, each with a paragraph of its own text.
QString nestedDivs(int depth, int textPerLevel)
{
    // With depth 400 and 1000 characters per level, the page is 12 + 400×1005 + 14 = 402026
    // characters.
    const QString text(textPerLevel, u'x');
    QString page = QStringLiteral("<html><body>");
    for (int i = 0; i < depth; ++i)
        page += QStringLiteral("<div>") + text;
    return page + QStringLiteral("</body></html>");
}

// Rendering every element reads each element's own text plus everything nested in it. That sums to
// about 1000×(400+399+…+1) ≈ 80 million characters, far above a budget near 4×402026+1,000,000 ≈
// 2.6 million.
TEST(HtmlDocument, RenderingNestedElementsOneByOneIsRefusedWithinTheBudget)
{
    const QString page = nestedDivs(400, 1000);  // each element's forms hold the rest of the page
    using Render = QString (HtmlElement::*)() const;
    for (Render render : {&HtmlElement::innerText, &HtmlElement::innerHTML}) {
        // A fresh document for each renderer, so the amount spent by innerText does not count
        // against innerHTML.
        const HtmlDocument doc(page);
        EXPECT_LE(doc.renderBudget(), 4 * quint64(page.size()) + 1'000'000);
        try {
            // The walk must throw before it finishes. Reaching the ADD_FAILURE line means no
            // refusal came.
            for (const HtmlElement &e : doc.all())
                (e.*render)();
            ADD_FAILURE() << "rendering every nested element was not refused";
        } catch (const VelarionError &e) {
            EXPECT_EQ(e.kind(), Failure::malformedPage);
        }
        // The refusal comes within one element's forms of the budget, not after the whole walk.
        EXPECT_LE(doc.renderSpent(), doc.renderBudget() + 2 * quint64(page.size()));
    }
}

TEST(HtmlDocument, RenderingElementsThatDoNotOverlapCostsAboutThePage)
{
    QString page = QStringLiteral("<html><body>");
    for (int i = 0; i < 2000; ++i)
        page += QStringLiteral("<div class=info_f>Man %1<br>M%1<br><img src=/p/M%1.jpg> &amp; more</div>").arg(i);
    page += QStringLiteral("</body></html>");
    const HtmlDocument doc(page);
    // Only DIVs are rendered; the BR and IMG elements inside them are listed but not rendered.
    // Each DIV is read once as text and once as HTML, so the total spent must stay between half
    // and twice the page length.
    for (const HtmlElement &e : doc.all()) {
        if (e.tagName() == u"DIV") {
            e.innerText();
            e.innerHTML();
        }
    }
    EXPECT_GT(doc.renderSpent(), quint64(page.size()) / 2);
    EXPECT_LE(doc.renderSpent(), 2 * quint64(page.size()));
}

TEST(HtmlDocument, AttributesTellAbsentFromEmptyAndIgnoreCase)
{
    // The first TD is outside any table. The second has a bare nowrap attribute.
    const HtmlDocument doc(QStringLiteral("<body><TD HEIGHT=25 Align=\"left\" valign='' class=\"emf x\">c</TD>"
                                          "<table><tr><td nowrap>x</td></tr></table></body>"));
    const auto cells = elementsWhere(doc, [](const HtmlElement &e) { return e.tagName() == u"TD"; });
    ASSERT_EQ(cells.size(), 1u);  // the stray cell outside a table is dropped by the parser
    const HtmlElement &td = cells[0];
    // A bare attribute is present with an empty value. That differs from height, which this cell
    // lacks and which gives an empty optional.
    EXPECT_EQ(td.attribute(QStringLiteral("nowrap")), QString());
    EXPECT_FALSE(td.attribute(QStringLiteral("height")).has_value());

    const HtmlDocument loose(QStringLiteral("<body><div HEIGHT=25 Align=\"left\" valign='' class=\"emf x\">c</div></body>"));
    const HtmlElement &div = loose.all().at(0);
    // Lookups ignore case in both directions, so height finds HEIGHT and ALIGN finds Align. An
    // empty quoted value is present but empty.
    EXPECT_EQ(div.attribute(QStringLiteral("height")), QStringLiteral("25"));
    EXPECT_EQ(div.attribute(QStringLiteral("ALIGN")), QStringLiteral("left"));
    EXPECT_EQ(div.attribute(QStringLiteral("valign")), QString());
    EXPECT_TRUE(div.attribute(QStringLiteral("valign")).has_value());
    EXPECT_FALSE(div.attribute(QStringLiteral("bgcolor")).has_value());
    EXPECT_EQ(div.className(), QStringLiteral("emf x"));
    // className() gives an empty string when there is no class attribute.
    EXPECT_EQ(HtmlDocument(QStringLiteral("<body><p>x</p>")).all().at(0).className(), QString());
}

TEST(HtmlDocument, SrcAndValue)
{
    // The six body elements are two IMGs, three INPUTs and a TEXTAREA, indexed 0 to 5 below.
    const HtmlDocument doc(QStringLiteral(
        "<body><img SRC=\"/photos/a&amp;b.jpg\"><img><input type=hidden name=refid value=\"A7 9&quot;\">"
        "<input type=checkbox name=c><input name=e><textarea name=t>line 1\nline  2</textarea></body>"));
    const auto &all = doc.all();
    ASSERT_EQ(all.size(), 6u);
    // src() decodes &amp; in the attribute. A missing src gives an empty string.
    EXPECT_EQ(all[0].src(), QStringLiteral("/photos/a&b.jpg"));
    EXPECT_EQ(all[1].src(), QString());
    // value() decodes &quot; in the attribute. A checkbox without a value gives "on", and a plain
    // input without one gives empty. A textarea gives its text with the LF and double space kept.
    EXPECT_EQ(all[2].value(), QStringLiteral("A7 9\""));
    EXPECT_EQ(all[3].value(), QStringLiteral("on"));
    EXPECT_EQ(all[4].value(), QString());
    EXPECT_EQ(all[5].value(), QStringLiteral("line 1\nline  2"));
}

struct TextCase {
    // gtest appends this to the test name, so it must be unique and use only letters, digits or
    // underscores.
    const char *name;
    const char16_t *body;
    const char16_t *expected;
};

class InnerText : public ::testing::TestWithParam<TextCase> {};

TEST_P(InnerText, RendersLikeTheOldReader)
{
    // fromUtf16 reads the u"" literals up to their terminating zero. The literals are UTF-16 by
    // the language, so the Cyrillic cases compare exactly.
    EXPECT_EQ(innerTextOfFirst(QString::fromUtf16(GetParam().body)), QString::fromUtf16(GetParam().expected));
}

// Runs of whitespace become one space, and text is trimmed at block edges. br and block boundaries
// give one CRLF each, and a br followed by a block gives one, not two. &nbsp; becomes U+00A0 and
// is kept, not collapsed. Table cells are joined by tabs and rows by CRLF. pre keeps its spaces.
// Empty or blank blocks add no empty lines.
INSTANTIATE_TEST_SUITE_P(
    Cases, InnerText,
    ::testing::Values(
        TextCase{"whitespace", u"<div>\n  Hello,\t\t  <b>dear</b>\n friend  \n</div>", u"Hello, dear friend"},
        TextCase{"br", u"<div>a<br>b<BR/>  c  <br>\nd</div>", u"a\r\nb\r\nc\r\nd"},
        TextCase{"blocks", u"<div>one<div>two</div>three<p>four</p><p>five</p></div>", u"one\r\ntwo\r\nthree\r\nfour\r\nfive"},
        TextCase{"brThenBlock", u"<div>a<br><div>b</div></div>", u"a\r\nb"},
        TextCase{"nbsp", u"<div>a&nbsp;&nbsp;b &amp; c&lt;d</div>", u"a\u00a0\u00a0b & c<d"},
        TextCase{"scriptsStylesComments",
                 u"<div>x<script>var a = '<b>no</b>';</script><style>p{}</style><!-- c -->y</div>", u"xy"},
        TextCase{"table", u"<div><table><tr><td> a </td><td>b</td></tr>\n<tr><td>c</td><td>d</td></tr></table>after</div>",
                 u"a\tb\r\nc\td\r\nafter"},
        TextCase{"pre", u"<div><pre>x  y\n z</pre></div>", u"x  y\r\n z"},
        TextCase{"cyrillic", u"<div>Привет,   мир</div>", u"Привет, мир"},
        TextCase{"emptyLinesCollapse", u"<div><div></div><div>a</div><div> </div><div>b</div></div>", u"a\r\nb"}),
    [](const auto &info) { return std::string(info.param.name); });

struct HtmlCase {
    const char *name;
    const char16_t *body;
    const char16_t *expected;
};

class InnerHtml : public ::testing::TestWithParam<HtmlCase> {};

TEST_P(InnerHtml, SerializesLikeTheOldReader)
{
    // Each case body has one outer element, and only what lies inside it is compared.
    EXPECT_EQ(innerHtmlOfFirst(QString::fromUtf16(GetParam().body)), QString::fromUtf16(GetParam().expected));
}

// Tags are upper-cased. Attribute names are lower-cased, except bgColor, vAlign, colSpan and
// cellSpacing in these cases. href and src are quoted even when plain, as are an empty alt and
// 100%, while target=_blank and border=0 are not. Inner double quotes become &quot; and a bare
// attribute is written upper-case without a value. Tables gain TBODY and lose whitespace-only
// text. Start tags of blocks begin CRLF lines, but their end tags do not. Script and comment text
// is kept unescaped, and LF in text becomes CRLF.
INSTANTIATE_TEST_SUITE_P(
    Cases, InnerHtml,
    ::testing::Values(
        HtmlCase{"upperCaseTagsAndNbsp", u"<span><Font Color=Red>Hello&nbsp;world &amp; you</font></span>",
                 u"<FONT color=Red>Hello&nbsp;world &amp; you</FONT>"},
        HtmlCase{"linkKeepsQuotes", u"<span><a href=x.php target='_blank'>x</a></span>",
                 u"<A href=\"x.php\" target=_blank>x</A>"},
        HtmlCase{"quotesWhereNeeded",
                 u"<span><img src=\"/i/a.gif\" alt=\"\" width=\"100%\" border=\"0\" title='say \"hi\"'></span>",
                 u"<IMG src=\"/i/a.gif\" alt=\"\" width=\"100%\" border=0 title=\"say &quot;hi&quot;\">"},
        HtmlCase{"ieAttributeNames", u"<span><font bgcolor=#ffffff VALIGN=top colspan=2>c</font></span>",
                 u"<FONT bgColor=#ffffff vAlign=top colSpan=2>c</FONT>"},
        HtmlCase{"booleanAttributes", u"<span><input type=checkbox checked name=x></span>",
                 u"<INPUT type=checkbox CHECKED name=x>"},
        HtmlCase{"blockElementsStartLines", u"<div>a<div>b</div><p>c</p>d<br>e</div>",
                 u"a\r\n<DIV>b</DIV>\r\n<P>c</P>d<BR>e"},
        HtmlCase{"tableParts", u"<div><table cellspacing=0>\n <tr>\n  <td>1</td>\n  <td>2</td>\n </tr>\n</table></div>",
                 u"\r\n<TABLE cellSpacing=0>\r\n<TBODY>\r\n<TR>\r\n<TD>1</TD>\r\n<TD>2</TD></TR></TBODY></TABLE>"},
        HtmlCase{"scriptAndCommentKept", u"<div><!-- menu --><script>if (a<b && c) x();</script></div>",
                 u"<!-- menu --><SCRIPT>if (a<b && c) x();</SCRIPT>"},
        HtmlCase{"lineBreaksInTextAreCrLf", u"<span>one\ntwo</span>", u"one\r\ntwo"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(HtmlDocument, TemplateRowLinesAreItsCells)
{
    // The header and menu rows fail isTemplateRow, so exactly the two data rows remain.
    const HtmlDocument doc(templateListPage);
    const auto rows = elementsWhere(doc, isTemplateRow);
    ASSERT_EQ(rows.size(), 2u);

    const QStringList first = linesOf(rows[0].innerHTML());
    ASSERT_EQ(first.size(), 5);
    EXPECT_EQ(first[0], QString());
    EXPECT_EQ(first[1], QStringLiteral("<TD class=emf bgColor=#ffffff align=center><A "
                                       "href=\"browse.php?womanid=C123456&amp;at_code=AT1001\" target=_blank>AT1001</A></TD>"));
    EXPECT_EQ(first[4], QStringLiteral("<TD class=emf bgColor=#ffffff align=center>A - Mail category</TD>"));
    const QStringList second = linesOf(rows[1].innerHTML());
    ASSERT_EQ(second.size(), 5);
    // The category cell spread over several lines is trimmed to a single line, so the line-based
    // markers work for both rows.
    EXPECT_EQ(second[4], QStringLiteral("<TD class=emf bgColor=#ffffff align=center>B - Virtual Gift category</TD>"));
}

TEST(HtmlDocument, TemplateRowMarkersGiveCodeAndCategory)
{
    const QString cellMarker = QStringLiteral("<TD class=emf bgColor=#ffffff align=center>");
    const QString linkMarker = QStringLiteral("\" target=_blank>");
    const HtmlDocument doc(templateListPage);
    QStringList found;
    for (const HtmlElement &row : elementsWhere(doc, isTemplateRow)) {
        const QStringList lines = linesOf(row.innerHTML());
        // Worked on the first row: the inner call cuts lines[1] to <A href="…AT1001"
        // target=_blank>AT1001</A>. The outer call takes the text after `" target=_blank>` up to
        // </A>, giving AT1001. The first </TD> on that line is the cell's own end tag.
        const QString code =
            between(linkMarker, QStringLiteral("</A>"), between(cellMarker, QStringLiteral("</TD>"), lines[1]));
        const QString category = between(cellMarker, QStringLiteral("</TD>"), lines[4]);
        found << code + QStringLiteral(" / ") + category;
    }
    EXPECT_EQ(found, (QStringList{"AT1001 / A - Mail category", "BT2002 / B - Virtual Gift category"}));
}

TEST(HtmlDocument, TitleCellMarkersGiveTheTitle)
{
    // These markers are matched against the serialized form: upper-case FONT, unquoted class, and
    // &nbsp; kept as entities.
    const QString titleStart = QStringLiteral("Template Title:<FONT class=color_grey>");
    const QString titleEnd = QStringLiteral("</FONT>&nbsp;&nbsp;&nbsp; Template Category");
    const HtmlDocument doc(templateDetailPage);
    QStringList titles;
    for (const HtmlElement &e : doc.all()) {
        const auto height = e.attribute(QStringLiteral("height"));
        const auto align = e.attribute(QStringLiteral("align"));
        const auto valign = e.attribute(QStringLiteral("valign"));
        // Picks the two title cells. The message cell lacks height and fails the test.
        if (height && align && valign && e.tagName() == u"TD" && *height == u"25" && *align == u"left"
            && *valign == u"top")
            titles << between(titleStart, titleEnd, e.innerHTML()).remove(QStringLiteral("\r\n"));
    }
    EXPECT_EQ(titles, (QStringList{"Hello from Kiev", "Приветиз Киева"}));
}

TEST(HtmlDocument, MessageCellTextHasLineBreaksAndNbsp)
{
    const HtmlDocument doc(templateDetailPage);
    // The first title cell also has class emf but carries height=25, so only the message cell
    // passes.
    const auto cells = elementsWhere(doc, [](const HtmlElement &e) { return e.className() == u"emf" && !e.attribute(QStringLiteral("height")); });
    ASSERT_EQ(cells.size(), 1u);
    // The same br gives CRLF in the text and upper-case BR in the HTML. &nbsp; is U+00A0 in the
    // text but stays an entity in the HTML.
    EXPECT_EQ(cells[0].innerText(), QStringLiteral("Dear friend,\r\nI saw your profile\u00a0today."));
    EXPECT_EQ(cells[0].innerHTML(), QStringLiteral("Dear friend,<BR>I saw your profile&nbsp;today."));
}

TEST(HtmlDocument, MenOnlineBlocksGiveNameThenId)
{
    const HtmlDocument doc(menOnlinePage);
    QStringList texts;
    for (const HtmlElement &e : doc.all()) {
        // The exact comparison leaves out the "info_f hidden" decoy.
        if (e.tagName() == u"DIV" && e.className() == u"info_f")
            texts << e.innerText();
    }
    // In John's block the spaces after the comma collapse, and the trailing newline is dropped.
    // Mike's inner divs give one line each: the name is trimmed and collapsed, and the script and
    // comment add nothing. Sergey's block ends with a CRLF from its final br.
    EXPECT_EQ(texts, (QStringList{"John\r\nM100234\r\nAge: 45, USA", "Mike Smith\r\nM200777", "Сергей\r\nM300001\r\n"}));

    QStringList photos;
    for (const HtmlElement &e : doc.all()) {
        if (e.tagName() == u"IMG")
            photos << e.src();
    }
    // src() returns the path as written, keeping its upper case.
    EXPECT_EQ(photos, (QStringList{"/photos/M100234_small.jpg", "/PHOTOS/m300001.JPG"}));
}

// Hostile nesting: the reader either reads the page, with the content around the deep part in
// place, or refuses it with an error; it never hangs or overflows the stack.
struct DeepCase {
    const char *name;
    std::function<QString(int)> unit;  // the markup repeated, given its index
    // The number of times unit is appended between the before and after paragraphs.
    int repeats;
    bool read;  // false: refused
};

class DeepPage : public ::testing::TestWithParam<DeepCase> {};

TEST_P(DeepPage, IsReadOrRefused)
{
    const DeepCase &c = GetParam();
    // The before and after paragraphs frame the repeated markup. A page that is read must keep
    // them first and last among the non-empty paragraphs.
    QString page = QStringLiteral("<html><body><p>before</p>");
    for (int i = 0; i < c.repeats; ++i)
        page += c.unit(i);
    page += QStringLiteral("<p>after</p></body></html>");
    if (!c.read) {
        // A refused case must throw at construction; nothing else is checked for it.
        EXPECT_THROW(HtmlDocument{page}, VelarionError);
        return;
    }
    const HtmlDocument doc(page);
    QStringList paragraphs;
    for (const HtmlElement &e : doc.all()) {
        // Empty paragraphs are skipped. The paragraph cases add many "x" paragraphs between, so
        // only the first and last entries are asserted.
        if (e.tagName() == u"P" && !e.innerText().isEmpty())
            paragraphs << e.innerText();
    }
    ASSERT_GE(paragraphs.size(), 2);
    EXPECT_EQ(paragraphs.first(), QStringLiteral("before"));
    EXPECT_EQ(paragraphs.last(), QStringLiteral("after"));
}

QString repeated(const char *markup)
{
    // The markup literals are plain ASCII, so Latin-1 conversion keeps them unchanged.
    return QString::fromLatin1(markup);
}

// divsOnLines opens 100000 divs and then closes them all, one per CRLF line. The same table unit
// is read at 30000 repeats and must be refused at 100000. distinctBold and reopenedFormatting give
// each b its own id. The attributes case builds one start tag with 49999 attributes.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeepPage,
    ::testing::Values(
        DeepCase{"divs", [](int) { return repeated("<div>"); }, 100000, true},
        DeepCase{"closedDivs", [](int) { return repeated("<div>x"); }, 50000, true},
        DeepCase{"divsOnLines", [](int i) { return repeated(i < 100000 ? "<div>\r\n" : "</div>\r\n"); }, 200000, true},
        DeepCase{"tables", [](int) { return repeated("<table><tr><td>"); }, 30000, true},
        DeepCase{"manyTables", [](int) { return repeated("<table><tr><td>"); }, 100000, false},
        DeepCase{"spans", [](int) { return repeated("<span>"); }, 100000, true},
        DeepCase{"bold", [](int) { return repeated("<b>"); }, 100000, true},
        DeepCase{"fonts", [](int) { return repeated("<font color=red>x"); }, 50000, true},
        DeepCase{"distinctBold", [](int i) { return QStringLiteral("<b id=%1>").arg(i); }, 100000, false},
        DeepCase{"svg", [](int) { return repeated("<svg><g>"); }, 50000, true},
        DeepCase{"unclosedParagraphs", [](int) { return repeated("<p>x"); }, 100000, true},
        DeepCase{"unclosedItems", [](int) { return repeated("<li>x"); }, 100000, true},
        DeepCase{"unclosedCells", [](int) { return repeated("<tr><td>x"); }, 20000, true},
        DeepCase{"reopenedFormatting", [](int i) { return QStringLiteral("<p><b id=%1></p>x").arg(i); }, 100000, false},
        DeepCase{"strayCellsAroundFonts", [](int) { return repeated("<td><font>x"); }, 100000, false},
        DeepCase{"blocksInInline", [](int) { return repeated("<em><div>"); }, 50000, true},
        DeepCase{"attributes", [](int i) { return i == 0 ? repeated("<div") : QStringLiteral(" a%1").arg(i); }, 50000, false}),
    [](const auto &info) { return std::string(info.param.name); });
